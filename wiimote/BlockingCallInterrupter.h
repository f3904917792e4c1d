// Ends one thread's blocking system call early, from another thread, for a
// call whose own time-out is too long to wait for (cwiid's Bluetooth search:
// an inquiry of 1.28 s, then name reads and a connection). The interrupting
// thread sends the blocked one signalNumber(), a real-time signal whose
// handler does nothing and is installed without SA_RESTART, so that the call
// fails with EINTR (or with its library's failure built on that).
//
// A signal that arrives after the thread entered the scope but before the
// call itself began is spent on nothing: the call then blocks as if none had
// come. interrupt() therefore repeats the signal every kRepeatInterval until
// the thread has left the scope, for at most the limit it is given. The
// signal is only ever sent while the thread is inside the scope (under the
// interrupter's lock, which leave() takes), so code outside it is not
// disturbed.
//
// Use, on the thread that blocks:
//   if (interrupter.enter()) {
//     result = blockingCall();
//     interrupter.leave();
//   }
// Once interrupt() has been called, enter() refuses for good: a call that
// has not begun is not begun.
//
// Threading: enter() and leave() from the one thread that makes the call, one
// call at a time; interrupt() from any other thread, any number of times;
// interrupted() from any thread. The handler is installed process-wide when
// the first interrupter is made and stays; nothing else in the program may
// use the signal. A thread that blocks the signal cannot be interrupted
// (interrupt() then returns false after its limit).

#pragma once
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

class BlockingCallInterrupter {
 public:
  static constexpr std::chrono::milliseconds kRepeatInterval{5};
  // SIGRTMIN + 4.
  static int signalNumber();

  BlockingCallInterrupter();
  BlockingCallInterrupter(const BlockingCallInterrupter&) = delete;
  BlockingCallInterrupter& operator=(const BlockingCallInterrupter&) = delete;

  // The calling thread is about to make the blocking call. False (and the
  // call must not be made) once interrupt() has been called.
  bool enter();
  // The call returned. Only after an enter() that returned true.
  void leave();
  // From another thread: ends the call in progress, and any later enter().
  // True when no thread is inside the scope (any more), false when `limit`
  // passed with the thread still inside it.
  bool interrupt(std::chrono::milliseconds limit);
  bool interrupted() const;

 private:
  mutable std::mutex d_mutex;
  std::condition_variable d_left;
  bool d_inside = false;
  bool d_interrupted = false;
  pthread_t d_thread{};
};
