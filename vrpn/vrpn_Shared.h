// Basic types, time functions and network-order buffer helpers of the
// VRPN-compatible layer, with VRPN's names and signatures.
//
// Threading: everything here may be called from any thread except
// vrpn_setClockForTesting, which must not race with vrpn_gettimeofday.
#ifndef VRPN_SHARED_H
#define VRPN_SHARED_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sys/time.h>
#include <type_traits>

typedef int8_t vrpn_int8;
typedef uint8_t vrpn_uint8;
typedef int16_t vrpn_int16;
typedef uint16_t vrpn_uint16;
typedef int32_t vrpn_int32;
typedef uint32_t vrpn_uint32;
typedef float vrpn_float32;
typedef double vrpn_float64;
typedef bool vrpn_bool;
const vrpn_bool vrpn_true = true;
const vrpn_bool vrpn_false = false;
const vrpn_bool vrpn_TRUE = true;
const vrpn_bool vrpn_FALSE = false;

#ifndef VRPN_CALLBACK
#define VRPN_CALLBACK
#endif

// ---- time -----------------------------------------------------------------

// Current time; reads the test clock while one is set. tzp is ignored.
// Returns 0.
int vrpn_gettimeofday(struct timeval* tp, void* tzp = NULL);

// Sleeps for dMsecs milliseconds of real time (never the test clock).
void vrpn_SleepMsecs(double dMsecs);

struct timeval vrpn_TimevalSum(const struct timeval& tv1, const struct timeval& tv2);
struct timeval vrpn_TimevalDiff(const struct timeval& tv1, const struct timeval& tv2);
struct timeval vrpn_TimevalNormalize(const struct timeval& tv);
struct timeval vrpn_TimevalScale(const struct timeval& tv, double scale);
bool vrpn_TimevalGreater(const struct timeval& tv1, const struct timeval& tv2);
bool vrpn_TimevalEqual(const struct timeval& tv1, const struct timeval& tv2);
double vrpn_TimevalMsecs(const struct timeval& tv1);
struct timeval vrpn_MsecsTimeval(const double dMsecs);
// endT - startT in microseconds (0 if endT is earlier).
unsigned long vrpn_TimevalDuration(struct timeval endT, struct timeval startT);
double vrpn_TimevalDurationSeconds(struct timeval endT, struct timeval startT);

// Test seam: while set, vrpn_gettimeofday returns what `clock` writes.
// nullptr restores the system clock.
typedef void (*vrpn_TestClock)(struct timeval* now);
void vrpn_setClockForTesting(vrpn_TestClock clock);

// ---- version --------------------------------------------------------------

// The 16 version characters of the cookie this layer sends.
extern const char* vrpn_MAGIC;  // "vrpn: ver. 07.29"
// Human-readable version of this layer, e.g. for an About box.
const char* vrpn_version_string();

// ---- network byte order ---------------------------------------------------

vrpn_float64 vrpn_htond(vrpn_float64 d);
vrpn_float64 vrpn_ntohd(vrpn_float64 d);

namespace vrpn_detail {
template <typename T>
inline T byteswap_if_little(T v) {
  static_assert(std::is_trivially_copyable<T>::value, "plain values only");
  unsigned char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  for (std::size_t i = 0; i < sizeof(T) / 2; ++i) {
    unsigned char t = b[i];
    b[i] = b[sizeof(T) - 1 - i];
    b[sizeof(T) - 1 - i] = t;
  }
#endif
  std::memcpy(&v, b, sizeof(T));
  return v;
}
template <typename T>
struct is_wire_value
    : std::integral_constant<bool, (std::is_arithmetic<T>::value && !std::is_same<T, bool>::value &&
                                    (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 ||
                                     sizeof(T) == 8))> {};
template <typename ByteT>
struct is_byte
    : std::integral_constant<bool, sizeof(ByteT) == 1 && !std::is_same<ByteT, bool>::value> {};
}  // namespace vrpn_detail

// Appends `value` in network order at *insertPt, advances *insertPt and
// decreases *buflen. Returns 0, or -1 (nothing written) when fewer than
// sizeof(value) bytes remain.
template <typename T, typename ByteT>
inline typename std::enable_if<vrpn_detail::is_wire_value<T>::value && vrpn_detail::is_byte<ByteT>::value,
                               int>::type
vrpn_buffer(ByteT** insertPt, vrpn_int32* buflen, const T value) {
  if (insertPt == NULL || *insertPt == NULL || buflen == NULL || *buflen < static_cast<vrpn_int32>(sizeof(T))) {
    return -1;
  }
  T be = vrpn_detail::byteswap_if_little(value);
  std::memcpy(*insertPt, &be, sizeof(T));
  *insertPt += sizeof(T);
  *buflen -= static_cast<vrpn_int32>(sizeof(T));
  return 0;
}

// Appends a time as two network-order 32-bit words (seconds, microseconds).
template <typename ByteT>
inline typename std::enable_if<vrpn_detail::is_byte<ByteT>::value, int>::type vrpn_buffer(
    ByteT** insertPt, vrpn_int32* buflen, const struct timeval t) {
  if (buflen == NULL || *buflen < 8) return -1;
  vrpn_buffer(insertPt, buflen, static_cast<vrpn_int32>(t.tv_sec));
  return vrpn_buffer(insertPt, buflen, static_cast<vrpn_int32>(t.tv_usec));
}

// Appends `length` bytes of `string`; when length is -1, the string and its
// NUL. Returns -1 (nothing written) when the bytes do not fit.
template <typename ByteT>
inline typename std::enable_if<vrpn_detail::is_byte<ByteT>::value, int>::type vrpn_buffer(
    ByteT** insertPt, vrpn_int32* buflen, const char* string, vrpn_int32 length) {
  if (insertPt == NULL || *insertPt == NULL || buflen == NULL || string == NULL) return -1;
  std::size_t n = length == -1 ? std::strlen(string) + 1 : static_cast<std::size_t>(length);
  if (length < -1 || *buflen < 0 || n > static_cast<std::size_t>(*buflen)) return -1;
  std::memcpy(*insertPt, string, n);
  *insertPt += n;
  *buflen -= static_cast<vrpn_int32>(n);
  return 0;
}

// Reads a network-order value at *buffer into *value and advances *buffer.
// The caller guarantees that sizeof(*value) bytes are readable.
template <typename T, typename ByteT>
inline typename std::enable_if<vrpn_detail::is_wire_value<T>::value && vrpn_detail::is_byte<ByteT>::value,
                               int>::type
vrpn_unbuffer(ByteT** buffer, T* value) {
  if (buffer == NULL || *buffer == NULL || value == NULL) return -1;
  T be;
  std::memcpy(&be, *buffer, sizeof(T));
  *value = vrpn_detail::byteswap_if_little(be);
  *buffer += sizeof(T);
  return 0;
}

// Reads a time written by vrpn_buffer(..., timeval).
template <typename ByteT>
inline typename std::enable_if<vrpn_detail::is_byte<ByteT>::value, int>::type vrpn_unbuffer(
    ByteT** buffer, struct timeval* t) {
  vrpn_int32 sec = 0, usec = 0;
  if (vrpn_unbuffer(buffer, &sec) || vrpn_unbuffer(buffer, &usec)) return -1;
  t->tv_sec = sec;
  t->tv_usec = usec;
  return 0;
}

// Copies `length` bytes to `string`; when length is -1, copies up to and
// including the NUL (the caller guarantees a NUL is readable).
template <typename ByteT>
inline typename std::enable_if<vrpn_detail::is_byte<ByteT>::value, int>::type vrpn_unbuffer(
    ByteT** buffer, char* string, vrpn_int32 length) {
  if (buffer == NULL || *buffer == NULL || string == NULL || length < -1) return -1;
  std::size_t n = length == -1 ? std::strlen(reinterpret_cast<const char*>(*buffer)) + 1
                               : static_cast<std::size_t>(length);
  std::memcpy(string, *buffer, n);
  *buffer += n;
  return 0;
}

// Value-returning form: T v = vrpn_unbuffer<T>(p);
template <typename T, typename ByteT>
inline typename std::enable_if<vrpn_detail::is_wire_value<T>::value && vrpn_detail::is_byte<ByteT>::value,
                               T>::type
vrpn_unbuffer(ByteT*& input) {
  T be;
  std::memcpy(&be, input, sizeof(T));
  input += sizeof(T);
  return vrpn_detail::byteswap_if_little(be);
}

#endif  // VRPN_SHARED_H
