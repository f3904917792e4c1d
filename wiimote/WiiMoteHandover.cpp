/*
 * Passes samples between threads through a deque guarded by one mutex, with an eventfd mirroring
 * whether the deque is empty. push() adds a sample and raises the descriptor; take() removes a
 * batch, lowers the descriptor once nothing is left, and then frees any push() waiting for space.
 */
#include "wiimote/WiiMoteHandover.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

WiiMoteHandover::WiiMoteHandover(std::size_t capacity)
    : d_capacity(capacity), d_wake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WiiMoteHandover::~WiiMoteHandover() {
  if (d_wake >= 0) ::close(d_wake);
}

void WiiMoteHandover::signal() {
  // One write lasts until the queue is next emptied. If the write fails the flag stays false, so
  // the next push() tries again.
  if (d_signalled || d_wake < 0) return;
  const std::uint64_t one = 1;
  d_signalled = ::write(d_wake, &one, sizeof one) == static_cast<ssize_t>(sizeof one);
}

void WiiMoteHandover::unsignal() {
  if (!d_signalled) return;
  std::uint64_t count = 0;
  // Reading only clears the eventfd: the count it held does not matter.
  const ssize_t drained = ::read(d_wake, &count, sizeof count);
  (void)drained;
  d_signalled = false;
}

void WiiMoteHandover::push(const WiiMoteSample& sample, bool wait, const WiiMoteStop& stop) {
  std::unique_lock<std::mutex> lock(d_mutex);
  if (d_queue.size() >= d_capacity) {
    if (wait) {
      // The wait releases the mutex, so take() can make room meanwhile.
      d_space.wait(lock, [&] { return d_queue.size() < d_capacity || stop.requested(); });
      if (stop.requested()) return;
    } else {
      d_queue.pop_front();
      ++d_dropped;
    }
  }
  d_queue.push_back(sample);
  signal();
}

// The empty lock is needed: a push() that tested its condition just before stop was requested
// holds the mutex until it sleeps. Without the lock the notification could fall between that test
// and the sleep and be lost.
void WiiMoteHandover::wake() {
  { std::lock_guard<std::mutex> lock(d_mutex); }
  d_space.notify_all();
}

void WiiMoteHandover::take(std::vector<WiiMoteSample>& out, std::size_t max) {
  out.clear();
  {
    std::lock_guard<std::mutex> lock(d_mutex);
    const std::size_t n = d_queue.size() < max ? d_queue.size() : max;
    out.assign(d_queue.begin(), d_queue.begin() + static_cast<std::ptrdiff_t>(n));
    d_queue.erase(d_queue.begin(), d_queue.begin() + static_cast<std::ptrdiff_t>(n));
    // A take() limited by `max` leaves samples behind, so the descriptor stays readable.
    if (d_queue.empty()) unsignal();
  }
  if (!out.empty()) d_space.notify_all();
}

std::size_t WiiMoteHandover::dropped() const {
  std::lock_guard<std::mutex> lock(d_mutex);
  return d_dropped;
}
