#pragma once
// The main loop's wait at the end of each turn where no toolkit waits (the
// display without windows, controller tests): it sleeps until one of the
// descriptors it is given is readable (a Wii Remote sample handed over, a
// VRPN socket ready) or a bounded time has passed, whichever comes first.
// The caller bounds it by the next thing that runs by the clock
// (app/TrackingSystem.h). With windows the toolkit waits instead and tells
// the waiter how (count).
//
// It counts how its waits ended, so that tests can tell a wait that a
// descriptor ended from one that ran out. Single-threaded.

#include <chrono>
#include <cstddef>
#include <vector>

class LoopWaiter {
 public:
  enum class Outcome {
    Woken,     // a descriptor became readable (or was already)
    TimedOut,  // `longest` passed
    Failed,    // poll(2) failed; the time was slept nonetheless
  };

  // Waits until one of `fds` is readable or `longest` passed; negative
  // entries are left out. An interrupted wait (a signal) counts as woken.
  Outcome wait(const std::vector<int>& fds, std::chrono::microseconds longest);
  // Counts a wait that was made in the waiter's stead (the toolkit's); a
  // failed one is not counted, as with wait.
  void count(Outcome outcome);

  unsigned long woken() const { return d_woken; }
  unsigned long timedOut() const { return d_timedOut; }

 private:
  unsigned long d_woken = 0;
  unsigned long d_timedOut = 0;
};
