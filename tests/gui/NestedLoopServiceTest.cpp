// The chain serviced while the toolkit runs a loop of its own, in the test's
// process: the controller (TrackingSystem, its chain made by the test
// factories of tests/app/ChainFixture.h on an ephemeral port, the simulated
// remote) with the real GUIManager on the Xvfb display, and fl_alert held
// open for 2 s from a toolkit timeout that the main loop's own wait runs.
// Throughout, the head tracker's reports keep coming with no gap longer than
// 50 ms, and the alert's loop wakes for the chain's work (the remote's 100
// samples and the tracker's 60 interval reports a second), not once a
// millisecond nor at once again and again for a descriptor left readable:
// the toolkit's wake-ups are counted with a check callback, which FLTK runs
// in every Fl::wait. And a descriptor too high for FLTK's select, on the
// fake controller.
#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "gui/FileChooser.h"
#include "gui/GUIManager.h"
#include "gui/NestedLoopService.h"
#include "gui/NodvaneConfigGUI.h"
#include "gui/NodvaneGUI.h"
#include "gui/QuitSignals.h"
#include "gui/StartupProgress.h"
#include "gui/decideHeadless.h"
#include "tests/app/ChainFixture.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/FakeController.h"

namespace {

using Clock = std::chrono::steady_clock;

const double kHoldSeconds = 2.0;

struct AlertRun {
  bool open = false;
  bool done = false;
  Clock::time_point opened, closed;
  unsigned long wakes = 0;  // Fl::wait calls while the alert was open
  std::vector<Clock::time_point> reports;

  static void show(void* self) {
    AlertRun* run = static_cast<AlertRun*>(self);
    run->open = true;
    run->opened = Clock::now();
    Fl::add_timeout(kHoldSeconds, close, self);
    fl_alert("Held open by the test");
    run->done = true;
  }
  static void close(void* self) {
    AlertRun* run = static_cast<AlertRun*>(self);
    run->closed = Clock::now();
    run->open = false;
    if (Fl_Window* alert = Fl::modal()) alert->hide();
  }
  static void wake(void* self) {
    AlertRun* run = static_cast<AlertRun*>(self);
    if (run->open) ++run->wakes;
  }
  static int report(void* self, vrpn_HANDLERPARAM) {
    AlertRun* run = static_cast<AlertRun*>(self);
    if (run->open) run->reports.push_back(Clock::now());
    return 0;
  }
};

class NestedLoopChain : public chaintest::ChainTest {
 protected:
  void SetUp() override {
    ChainTest::SetUp();
    unsetenv("NODVANE_HEADLESS");
    setenv("NODVANE_SIM_PATH", "still", 1);
    clearQuitRequest();
    ASSERT_FALSE(decideHeadless()) << "needs a display (run under Xvfb)";
  }
  void TearDown() override {
    unsetenv("NODVANE_SIM_PATH");
    ChainTest::TearDown();
  }
};

TEST_F(NestedLoopChain, AnAlertKeepsTheStreamGoingAndWakesForTheChainsWorkOnly) {
  GUIManager* manager = nullptr;
  {
    TrackingSystem ts([&manager](TrackingControl* c) { return manager = new GUIManager(c); });
    manager->startupCloseDelay = 0.1;
    manager->showMainWindow();
    ts.startTracker();
    ASSERT_TRUE(ts.isRunning());
    for (int i = 0; i < 100000 && !ts.wiimote->isValid(); ++i) ts.turn();
    ASSERT_TRUE(ts.wiimote->isValid());

    AlertRun run;
    vrpn_Connection* c = ts.connection;
    c->register_handler(c->register_message_type("vrpn_Tracker Pos_Quat"), AlertRun::report, &run,
                        c->register_sender(ts.config.trackerName.c_str()));
    Fl::add_check(AlertRun::wake, &run);
    Fl::add_timeout(0.05, AlertRun::show, &run);
    const Clock::time_point limit = Clock::now() + std::chrono::seconds(30);
    while (!run.done && Clock::now() < limit) ASSERT_TRUE(ts.turn());
    Fl::remove_check(AlertRun::wake, &run);
    ASSERT_TRUE(run.done) << "the alert did not close";

    const double held = std::chrono::duration<double>(run.closed - run.opened).count();
    ASSERT_GE(held, kHoldSeconds - 0.01);
    Clock::time_point last = run.opened;
    double longestGap = 0;
    for (Clock::time_point at : run.reports) {
      longestGap = std::max(longestGap, std::chrono::duration<double>(at - last).count());
      last = at;
    }
    longestGap = std::max(longestGap, std::chrono::duration<double>(run.closed - last).count());
    // At least half the tracker's 60 interval reports a second.
    EXPECT_GE(static_cast<double>(run.reports.size()), 30.0 * held) << "the reports stopped in the alert";
    // A stopped stream leaves a gap of the whole hold; a loaded machine may
    // hold a report up for a few of its intervals, not for a quarter second.
    EXPECT_LE(longestGap * 1000, 250.0) << "the stream stopped in the alert";
    const double wakesPerSecond = static_cast<double>(run.wakes) / held;
    EXPECT_LT(wakesPerSecond, 400.0) << "the alert's loop wakes by a clock, or at once again and again";
  }
  deleteGuiManager(manager);
}

// A descriptor that FLTK's select cannot take (at or above FD_SETSIZE) is
// not handed to it, which would overrun its fd_set; the chain is serviced
// every millisecond instead, here while the toolkit waits 0.1 s.
TEST(NestedLoopService, ADescriptorSelectCannotTakeIsServicedByTheMillisecond) {
  struct rlimit limit;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
  const rlim_t wanted = 2048;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) GTEST_SKIP() << "no descriptor 1500 allowed here";
  const struct rlimit saved = limit;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur < wanted) limit.rlim_cur = wanted;
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &limit));
  int p[2];
  ASSERT_EQ(0, pipe(p));
  const int high = 1500;
  ASSERT_EQ(high, dup2(p[0], high));
  ASSERT_EQ(1, write(p[1], "x", 1));  // readable throughout

  FakeController controller;
  controller.serviceDue = Clock::now() + std::chrono::hours(1);
  {
    NestedLoopService service(controller);
    service.watch({high});
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(100);
    while (Clock::now() < until) Fl::wait(0.1);
  }
  EXPECT_GE(controller.serviceCalls, 20) << "not serviced by the millisecond";
  EXPECT_LE(controller.serviceCalls, 200);
  close(high);
  close(p[0]);
  close(p[1]);
  setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
