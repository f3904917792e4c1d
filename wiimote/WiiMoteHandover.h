// The hand-over from the device's connection thread to the main thread: a
// bounded queue of samples, oldest first, and a descriptor (an eventfd) that
// is readable exactly while samples are queued, so that the main thread can
// sleep in poll(2) until one arrives. Thread-safe: push() and wake() from
// the connection thread (or any), take() from the main thread.

#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "wiimote/WiiMoteSample.h"
#include "wiimote/WiiMoteStop.h"

class WiiMoteHandover {
 public:
  explicit WiiMoteHandover(std::size_t capacity = 512);
  ~WiiMoteHandover();
  WiiMoteHandover(const WiiMoteHandover&) = delete;
  WiiMoteHandover& operator=(const WiiMoteHandover&) = delete;

  // Queues a sample. When the queue is full: with `wait`, blocks until the
  // main thread takes samples or `stop` is requested (then the sample is
  // dropped); without, drops the oldest queued sample.
  void push(const WiiMoteSample& sample, bool wait, const WiiMoteStop& stop);
  // Wakes a push() blocked on a full queue (after stop was requested).
  void wake();
  // Replaces `out` with the oldest queued samples, at most `max` of them,
  // and takes them from the queue.
  void take(std::vector<WiiMoteSample>& out, std::size_t max);
  // Samples dropped because the queue was full.
  std::size_t dropped() const;
  // Readable while samples are queued; never read or close it. -1 when the
  // system gave no eventfd (a waiter then wakes only by its own timeout).
  int wakeDescriptor() const { return d_wake; }

 private:
  // Both under d_mutex, so that the descriptor's state always matches the
  // queue's.
  void signal();
  void unsignal();

  const std::size_t d_capacity;
  const int d_wake;
  mutable std::mutex d_mutex;
  std::condition_variable d_space;
  std::deque<WiiMoteSample> d_queue;
  std::size_t d_dropped = 0;
  bool d_signalled = false;
};
