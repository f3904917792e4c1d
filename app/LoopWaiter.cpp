#include "app/LoopWaiter.h"

#include <errno.h>
#include <poll.h>
#include <time.h>

namespace {
// Descriptors waited on without an allocation; more take a vector.
constexpr std::size_t inPlace = 8;
}  // namespace

LoopWaiter::Outcome LoopWaiter::wait(const std::vector<int>& fds, std::chrono::microseconds longest) {
  struct pollfd few[inPlace];
  std::vector<struct pollfd> many;
  struct pollfd* set = few;
  if (fds.size() > inPlace) {
    many.resize(fds.size());
    set = many.data();
  }
  nfds_t count = 0;
  for (int fd : fds) {
    if (fd >= 0) set[count++] = pollfd{fd, POLLIN, 0};
  }
  if (longest.count() < 0) longest = std::chrono::microseconds(0);
  struct timespec limit;
  limit.tv_sec = static_cast<time_t>(longest.count() / 1000000);
  limit.tv_nsec = static_cast<long>(longest.count() % 1000000) * 1000;
  const int n = ppoll(set, count, &limit, nullptr);
  if (n > 0 || (n < 0 && errno == EINTR)) {
    ++d_woken;
    return Outcome::Woken;
  }
  if (n == 0) {
    ++d_timedOut;
    return Outcome::TimedOut;
  }
  // Never spin on a broken poll: the turn still takes its time.
  nanosleep(&limit, nullptr);
  return Outcome::Failed;
}

void LoopWaiter::count(Outcome outcome) {
  if (outcome == Outcome::Woken) ++d_woken;
  if (outcome == Outcome::TimedOut) ++d_timedOut;
}
