// Network-order (big-endian) buffer helpers of the VRPN wire format, with
// VRPN's names and signatures: vrpn_buffer appends a value at a moving
// insertion point within a counted room, vrpn_unbuffer reads one back.
// Standard library only; vrpn_Shared.h adds the struct timeval forms.

#pragma once
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "vrpn/wire/vrpn_Types.h"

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
                                    (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8))> {};
template <typename ByteT>
struct is_byte : std::integral_constant<bool, sizeof(ByteT) == 1 && !std::is_same<ByteT, bool>::value> {};
// Length of the text at p, reading at most max bytes (strnlen is POSIX).
inline std::size_t bounded_length(const char* p, std::size_t max) {
  const void* nul = std::memchr(p, '\0', max);
  return nul == nullptr ? max : static_cast<std::size_t>(static_cast<const char*>(nul) - p);
}
}  // namespace vrpn_detail

// Appends `value` in network order at *insertPt, advances *insertPt and
// decreases *buflen. Returns 0, or -1 (nothing written) when fewer than
// sizeof(value) bytes remain.
template <typename T, typename ByteT>
inline typename std::enable_if<vrpn_detail::is_wire_value<T>::value && vrpn_detail::is_byte<ByteT>::value, int>::type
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

// Appends `length` bytes of `string`; when length is -1, the string and its
// NUL. Returns -1 (nothing written) when the bytes do not fit.
template <typename ByteT>
inline typename std::enable_if<vrpn_detail::is_byte<ByteT>::value, int>::type vrpn_buffer(ByteT** insertPt,
                                                                                          vrpn_int32* buflen,
                                                                                          const char* string,
                                                                                          vrpn_int32 length) {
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
inline typename std::enable_if<vrpn_detail::is_wire_value<T>::value && vrpn_detail::is_byte<ByteT>::value, int>::type
vrpn_unbuffer(ByteT** buffer, T* value) {
  if (buffer == NULL || *buffer == NULL || value == NULL) return -1;
  T be;
  std::memcpy(&be, *buffer, sizeof(T));
  *value = vrpn_detail::byteswap_if_little(be);
  *buffer += sizeof(T);
  return 0;
}

// Copies `length` bytes to `string`; when length is -1, copies up to and
// including the NUL (the caller guarantees a NUL is readable).
template <typename ByteT>
inline typename std::enable_if<vrpn_detail::is_byte<ByteT>::value, int>::type vrpn_unbuffer(ByteT** buffer,
                                                                                            char* string,
                                                                                            vrpn_int32 length) {
  if (buffer == NULL || *buffer == NULL || string == NULL || length < -1) return -1;
  std::size_t n = length == -1 ? std::strlen(reinterpret_cast<const char*>(*buffer)) + 1
                               : static_cast<std::size_t>(length);
  std::memcpy(string, *buffer, n);
  *buffer += n;
  return 0;
}

// Value-returning form: T v = vrpn_unbuffer<T>(p);
template <typename T, typename ByteT>
inline typename std::enable_if<vrpn_detail::is_wire_value<T>::value && vrpn_detail::is_byte<ByteT>::value, T>::type
vrpn_unbuffer(ByteT*& input) {
  T be;
  std::memcpy(&be, input, sizeof(T));
  input += sizeof(T);
  return vrpn_detail::byteswap_if_little(be);
}
