// Basic types, time functions and network-order buffer helpers of the
// VRPN-compatible layer, with VRPN's names and signatures. The value types
// and the byte-order helpers are the wire code's (vrpn/wire/vrpn_Types.h,
// vrpn/wire/vrpn_ByteOrder.h), the clock is declared below this header, as
// the network layer stamps its messages with it (vrpn/common/vrpn_Clock.h);
// this header adds the struct timeval forms.
//
// Threading: everything here may be called from any thread except
// vrpn_setClockForTesting, which must not race with vrpn_gettimeofday.

#pragma once
#include <sys/time.h>

#include <cstddef>

#include "vrpn/common/vrpn_Clock.h"
#include "vrpn/wire/vrpn_ByteOrder.h"
#include "vrpn/wire/vrpn_Types.h"

#ifndef VRPN_CALLBACK
#define VRPN_CALLBACK
#endif

// ---- time -----------------------------------------------------------------

// vrpn_gettimeofday, vrpn_TestClock, vrpn_setClockForTesting: vrpn/common/vrpn_Clock.h.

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

// ---- version --------------------------------------------------------------

// The 16 version characters of the cookie this layer sends.
extern const char* vrpn_MAGIC;  // "vrpn: ver. 07.29"
// Human-readable version of this layer, e.g. for an About box.
const char* vrpn_version_string();

// ---- network byte order ---------------------------------------------------

vrpn_float64 vrpn_htond(vrpn_float64 d);
vrpn_float64 vrpn_ntohd(vrpn_float64 d);

// Appends a time as two network-order 32-bit words (seconds, microseconds).
template <typename ByteT>
inline typename std::enable_if<vrpn_detail::is_byte<ByteT>::value, int>::type vrpn_buffer(ByteT** insertPt,
                                                                                          vrpn_int32* buflen,
                                                                                          const struct timeval t) {
  if (buflen == NULL || *buflen < 8) return -1;
  vrpn_buffer(insertPt, buflen, static_cast<vrpn_int32>(t.tv_sec));
  return vrpn_buffer(insertPt, buflen, static_cast<vrpn_int32>(t.tv_usec));
}

// Reads a time written by vrpn_buffer(..., timeval).
template <typename ByteT>
inline typename std::enable_if<vrpn_detail::is_byte<ByteT>::value, int>::type vrpn_unbuffer(ByteT** buffer,
                                                                                            struct timeval* t) {
  vrpn_int32 sec = 0, usec = 0;
  if (vrpn_unbuffer(buffer, &sec) || vrpn_unbuffer(buffer, &usec)) return -1;
  t->tv_sec = sec;
  t->tv_usec = usec;
  return 0;
}
