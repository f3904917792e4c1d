// The 32-bit time difference: borrows, a clock stepped backwards, and spans
// across the points where 32-bit seconds wrap.
#include <gtest/gtest.h>

#include <cstdint>

#include "base/TimeDifference.h"

namespace {

TEST(TimeDifference, SecondsBetweenTwoTimes) {
  const long long wrap = 1LL << 32, half = 1LL << 31;
  const struct {
    long long nowSec, nowUsec, lastSec, lastUsec;
    double seconds;
  } cases[] = {
      {2, 500000, 1, 250000, 1.25},
      {2, 100000, 1, 900000, 0.2},  // microseconds borrow
      {5, 0, 5, 0, 0.0},
      {1, 0, 2, 500000, -1.5},                        // the clock stepped backwards
      {half, 0, half - 1, 999999, 0.000001},          // past 2^31 seconds
      {half + 1, 0, INT32_MIN, 0, 1.0},               // the mark kept in 32 bits
      {wrap + 5, 250000, 5, 0, 0.25},                 // a whole 2^32 s wraps away
      {1700000000, 0, 1700000000 - 3600, 0, 3600.0},  // an hour
  };
  for (const auto& c : cases) {
    struct timeval now {
    }, last{};
    now.tv_sec = static_cast<time_t>(c.nowSec);
    now.tv_usec = static_cast<suseconds_t>(c.nowUsec);
    last.tv_sec = static_cast<time_t>(c.lastSec);
    last.tv_usec = static_cast<suseconds_t>(c.lastUsec);
    EXPECT_NEAR(c.seconds, nodvane::secondsBetween(now, last), 1e-9)
        << c.nowSec << "." << c.nowUsec << " - " << c.lastSec << "." << c.lastUsec;
  }
}

}  // namespace
