// The hand-over from the device's connection thread to the main thread: a
// bounded queue of samples, oldest first. Thread-safe: push() from the connection thread, takeAll() from
// the main thread.
#ifndef NODVANE_WIIMOTE_HANDOVER_H
#define NODVANE_WIIMOTE_HANDOVER_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "wiimote/WiiMoteSample.h"
#include "wiimote/WiiMoteStop.h"

class WiiMoteHandover {
 public:
  explicit WiiMoteHandover(std::size_t capacity = 512) : d_capacity(capacity) {}

  // Queues a sample. When the queue is full: with `wait`, blocks until the
  // main thread takes samples or `stop` is requested (then the sample is
  // dropped); without, drops the oldest queued sample.
  void push(const WiiMoteSample& sample, bool wait, const WiiMoteStop& stop);
  // Wakes a push() blocked on a full queue (after stop was requested).
  void wake();
  // Everything queued, oldest first.
  std::vector<WiiMoteSample> takeAll();
  // Samples dropped because the queue was full.
  std::size_t dropped() const;

 private:
  const std::size_t d_capacity;
  mutable std::mutex d_mutex;
  std::condition_variable d_space;
  std::deque<WiiMoteSample> d_queue;
  std::size_t d_dropped = 0;
};

#endif
