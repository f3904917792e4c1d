/*
 * Gives the time as seconds and microseconds, from the system's real-time clock unless a test has
 * set its own.
 */
#include "vrpn/common/vrpn_Clock.h"

#include <atomic>
#include <ctime>

namespace {
std::atomic<vrpn_TestClock> g_testClock{nullptr};
}  // namespace

void vrpn_setClockForTesting(vrpn_TestClock clock) { g_testClock.store(clock); }

int vrpn_gettimeofday(struct timeval* tp, void* /*tzp*/) {
  if (tp == NULL) return 0;
  // Loaded once, so the pointer checked is the pointer called.
  vrpn_TestClock clock = g_testClock.load();
  if (clock != nullptr) {
    clock(tp);
    return 0;
  }
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tp->tv_sec = ts.tv_sec;
  // Truncates: 1999 ns becomes 1 us.
  tp->tv_usec = ts.tv_nsec / 1000;
  return 0;
}
