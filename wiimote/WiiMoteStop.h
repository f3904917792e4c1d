// The stop request of the device's connection thread. Backends wait through
// it so that deleting the device wakes every wait at once.
// Thread-safe: request() from any thread, the rest from the waiting thread.

#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>

class WiiMoteStop {
 public:
  void request();
  bool requested() const { return d_requested.load(); }
  // Sleeps for `seconds` or until stop is requested; returns false when stopped.
  bool sleepFor(double seconds);

 private:
  std::atomic<bool> d_requested{false};
  std::mutex d_mutex;
  std::condition_variable d_wake;
};
