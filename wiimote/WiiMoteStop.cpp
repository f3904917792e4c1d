/*
 * Sets the flag under the mutex and then notifies, so that a sleepFor() between testing the flag
 * and falling asleep cannot miss the request.
 */
#include "wiimote/WiiMoteStop.h"

#include <chrono>

void WiiMoteStop::request() {
  {
    std::lock_guard<std::mutex> lock(d_mutex);
    d_requested = true;
  }
  d_wake.notify_all();
}

bool WiiMoteStop::sleepFor(double seconds) {
  std::unique_lock<std::mutex> lock(d_mutex);
  if (seconds > 0) {
    d_wake.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return d_requested.load(); });
  }
  return !d_requested;
}
