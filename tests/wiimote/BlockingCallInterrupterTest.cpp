// Ending another thread's blocking call: the call returns with EINTR, also
// when the first signal lands just before the call begins (the repeat), a
// stop before the call keeps it from starting, nothing outside the scope is
// disturbed, and a call that will not end is given up on after the limit.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <functional>
#include <thread>

#include "wiimote/BlockingCallInterrupter.h"

namespace {

using Clock = std::chrono::steady_clock;

// A pipe nobody writes to unless the watchdog fires, so that a blocked read
// or ppoll on it ends by the signal or, if the signal never ends it, by the
// watchdog's byte (and the test then fails instead of hanging).
struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fd), 0); }
  ~Pipe() {
    ::close(fd[0]);
    ::close(fd[1]);
  }
  void feed() { (void)!::write(fd[1], "x", 1); }
};

struct Outcome {
  int result = 0;
  int error = 0;
};

Outcome blockingRead(int fd) {
  char c;
  const int r = static_cast<int>(::read(fd, &c, 1));
  return {r, errno};
}

Outcome blockingPpoll(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  const int r = ::ppoll(&p, 1, nullptr, nullptr);
  return {r, errno};
}

// Holds the signal back until the interrupter has sent it, then lets the
// handler run before the call starts: that signal is spent, as one that
// lands between enter() and the call.
void spendTheFirstSignal() {
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, BlockingCallInterrupter::signalNumber());
  pthread_sigmask(SIG_BLOCK, &only, nullptr);
  for (;;) {
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, BlockingCallInterrupter::signalNumber())) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);  // the handler runs here
}

TEST(BlockingCallInterrupter, EndsABlockingCallWithEintrAlsoWhenTheFirstSignalIsSpentBeforeTheCall) {
  struct Case {
    const char* name;
    Outcome (*call)(int);
    bool spendFirst;
  } cases[] = {
      {"read", blockingRead, false},
      {"ppoll", blockingPpoll, false},
      {"read, first signal before the call", blockingRead, true},
      {"ppoll, first signal before the call", blockingPpoll, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe pipe;
    BlockingCallInterrupter interrupter;
    std::atomic<bool> entered{false}, done{false};
    Outcome outcome;
    std::thread blocked([&] {
      ASSERT_TRUE(interrupter.enter());
      entered = true;
      if (c.spendFirst) spendTheFirstSignal();
      outcome = c.call(pipe.fd[0]);
      interrupter.leave();
      done = true;
    });
    while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the call begin
    std::thread watchdog([&] {
      const auto until = Clock::now() + std::chrono::seconds(5);
      while (!done && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (!done) pipe.feed();
    });
    EXPECT_TRUE(interrupter.interrupt(std::chrono::seconds(3)));
    blocked.join();
    watchdog.join();
    EXPECT_EQ(outcome.result, -1) << "the call ended by itself, not by the signal";
    EXPECT_EQ(outcome.error, EINTR);
    EXPECT_TRUE(interrupter.interrupted());
  }
}

TEST(BlockingCallInterrupter, AfterAStopNoCallBeginsAndNothingOutsideTheScopeIsDisturbed) {
  BlockingCallInterrupter interrupter;
  std::atomic<bool> left{false};
  std::atomic<int> sleepResult{-2};
  std::thread worker([&] {
    ASSERT_TRUE(interrupter.enter());
    interrupter.leave();
    left = true;
    struct timespec pause = {0, 300 * 1000 * 1000};
    sleepResult = ::nanosleep(&pause, nullptr);  // outside the scope: must not be cut short
  });
  while (!left) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(interrupter.interrupt(std::chrono::seconds(1))) << "no thread is inside";
  EXPECT_TRUE(interrupter.interrupted());
  EXPECT_FALSE(interrupter.enter()) << "a call that has not begun is not begun";
  worker.join();
  EXPECT_EQ(sleepResult.load(), 0) << "a signal reached the thread outside the scope";
}

TEST(BlockingCallInterrupter, GivesUpAfterTheLimitOnACallThatRetriesOnEintr) {
  Pipe pipe;
  BlockingCallInterrupter interrupter;
  std::atomic<bool> entered{false};
  std::atomic<int> interruptions{0};
  std::thread stubborn([&] {
    ASSERT_TRUE(interrupter.enter());
    entered = true;
    char c;
    while (::read(pipe.fd[0], &c, 1) < 0 && errno == EINTR) ++interruptions;
    interrupter.leave();
  });
  while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(interrupter.interrupt(std::chrono::milliseconds(100)));
  pipe.feed();
  stubborn.join();
  EXPECT_GE(interruptions.load(), 2) << "the signal is repeated while the thread stays inside";
}

}  // namespace
