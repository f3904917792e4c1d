/*
 * One mutex guards both flags and the thread id. interrupt() signals and sleeps in a loop until
 * leave() clears the inside flag and wakes it.
 */
#include "wiimote/BlockingCallInterrupter.h"

#include <signal.h>

#include <algorithm>
#include <cstring>

namespace {

// Does nothing: its only purpose is that the blocking call returns.
void onInterrupt(int) {}

void installHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the interrupted call fails with EINTR
    sigaction(BlockingCallInterrupter::signalNumber(), &action, nullptr);
  });
}

}  // namespace

int BlockingCallInterrupter::signalNumber() { return SIGRTMIN + 4; }

BlockingCallInterrupter::BlockingCallInterrupter() { installHandler(); }

bool BlockingCallInterrupter::enter() {
  std::lock_guard<std::mutex> lock(d_mutex);
  if (d_interrupted) return false;
  d_inside = true;
  // Stored under the same lock that sets d_inside, so interrupt() never signals a stale thread id.
  d_thread = pthread_self();
  return true;
}

void BlockingCallInterrupter::leave() {
  {
    std::lock_guard<std::mutex> lock(d_mutex);
    d_inside = false;
  }
  d_left.notify_all();
}

bool BlockingCallInterrupter::interrupt(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock<std::mutex> lock(d_mutex);
  d_interrupted = true;
  // wait_until releases the mutex while it sleeps, which lets leave() in. With a limit of 12 ms,
  // signals go out at about 0, 5, 10 and 12 ms, and then the result is false.
  while (d_inside) {
    pthread_kill(d_thread, signalNumber());
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    d_left.wait_until(lock, std::min(deadline, now + kRepeatInterval));
  }
  return true;
}

bool BlockingCallInterrupter::interrupted() const {
  std::lock_guard<std::mutex> lock(d_mutex);
  return d_interrupted;
}
