#pragma once
// The time from one struct timeval to another as VRPN's report code takes it:
// each field's difference as a 32-bit integer first (wrapping, so a clock
// that passes 2^31 seconds or a mark taken from 32-bit fields still gives
// the short span between them), then seconds as a double. Negative when
// `now` is earlier than `last` (a clock stepped backwards).
//
// A pure function; any thread.

#include <sys/time.h>

#include <cstdint>

namespace nodvane {

inline double secondsBetween(const struct timeval& now, const struct timeval& last) {
  const auto wrapped = [](long long a, long long b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
  };
  const std::int32_t usec = wrapped(now.tv_usec, last.tv_usec);
  const std::int32_t sec = wrapped(now.tv_sec, last.tv_sec);
  return usec * 1e-6 + sec;
}

}  // namespace nodvane
