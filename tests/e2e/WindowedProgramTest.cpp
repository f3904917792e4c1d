// The real program with its windows on the Xvfb display: the simulated Wii
// Remote, nodvane-print receiving poses from Tracker0@127.0.0.1, and closing
// the main window the way a window manager does (WM_DELETE_WINDOW) ending it
// with status 0, also while a recording floods it at full speed; idle, its
// main thread sleeps between the work, not for a millisecond at a time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/ProgramRunner.h"
#include "tests/e2e/XWindows.h"
#include "tests/gui/GuiTestSupport.h"

// Xlib last: it defines macros (None, Status, ...) that clash with gtest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

int countLines(const std::string& text, const std::string& prefix) {
  int n = 0;
  for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1))
    if (at == 0 || text[at - 1] == '\n') ++n;
  return n;
}

TEST(WindowedProgram, ServesPosesAndEndsWhenTheMainWindowIsClosed) {
  Display* display = xwin::open();
  ASSERT_NE(display, nullptr) << "needs a display (run under xvfb-run)";
  TempDir dir;
  ProgramRunner nodvane(builtProgram("gui/nodvane"), {}, dir.path,
                        {{"NODVANE_HEADLESS", ""}, {"NODVANE_WIIMOTE", "sim"}});
  ASSERT_TRUE(nodvane.started());
  Window main = xwin::waitFor(display, "Nodvane", 60);
  ASSERT_NE(main, 0u) << nodvane.errors();
  Window startup = xwin::waitFor(display, "Starting Tracking System...", 10);
  EXPECT_NE(startup, 0u);
  // After a complete start the startup window closes itself 3 s later; a
  // failed stage (port 3883 taken by a program outside this test run) keeps
  // it open.
  ASSERT_TRUE(xwin::waitUntilUnmapped(display, startup, 30)) << "the chain did not come up\n" << nodvane.errors();

  ProgramRunner print(builtProgram("tools/nodvane-print"), {"-n", "60", "-t", "60", "Tracker0@127.0.0.1"}, dir.path,
                      {});
  ASSERT_TRUE(print.waitForExit(90));
  EXPECT_EQ(print.exitStatus(), 0) << print.errors();
  EXPECT_GE(countLines(print.output(), "tracker Tracker0 "), 60);

  xwin::saveScreen(display, "program-running");
  xwin::sendDeleteWindow(display, main);
  ASSERT_TRUE(nodvane.waitForExit(30)) << "nodvane did not end after its main window was closed";
  EXPECT_EQ(nodvane.exitStatus(), 0) << nodvane.errors();
  EXPECT_EQ(nodvane.errors().find("received: ending"), std::string::npos);
  EXPECT_EQ(nodvane.errors().find("running without windows"), std::string::npos);
  xwin::close(display);
}

// A recording replayed as fast as the program takes it, without end: every
// turn has samples waiting. The window still answers, and closing it ends
// the program within a second.
TEST(WindowedProgram, ClosingTheWindowUnderAFullSpeedReplayEndsItWithinASecond) {
  Display* display = xwin::open();
  ASSERT_NE(display, nullptr) << "needs a display (run under xvfb-run)";
  TempDir dir;
  ProgramRunner nodvane(builtProgram("gui/nodvane"), {}, dir.path,
                        {{"NODVANE_HEADLESS", ""},
                         {"NODVANE_WIIMOTE", std::string("replay:") + NODVANE_TEST_DATA + "/wiimote/sim-slow-sway.csv"},
                         {"NODVANE_REPLAY_SPEED", "fast"},
                         {"NODVANE_REPLAY_END", "loop"}});
  ASSERT_TRUE(nodvane.started());
  Window main = xwin::waitFor(display, "Nodvane", 60);
  ASSERT_NE(main, 0u) << nodvane.errors();
  Window startup = xwin::waitFor(display, "Starting Tracking System...", 10);
  ASSERT_TRUE(startup == 0 || xwin::waitUntilUnmapped(display, startup, 30)) << "the chain did not come up\n"
                                                                             << nodvane.errors();
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the flood runs
  const auto closed = std::chrono::steady_clock::now();
  xwin::sendDeleteWindow(display, main);
  ASSERT_TRUE(nodvane.waitForExit(30)) << "nodvane did not end after its main window was closed";
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - closed).count();
  EXPECT_LE(seconds, 1.0) << "ending took that long under the flood";
  EXPECT_EQ(nodvane.exitStatus(), 0) << nodvane.errors();
  xwin::close(display);
}

// How many times the thread `tid` of process `pid` has slept so far (the
// kernel's voluntary context switches); -1 when it cannot be read.
long sleepsOf(pid_t pid, pid_t tid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/status");
  std::string line;
  const std::string key = "voluntary_ctxt_switches:";
  while (std::getline(status, line))
    if (line.compare(0, key.size(), key) == 0) return std::stol(line.substr(key.size()));
  return -1;
}

// Idle (the simulated remote's still head, 100 samples a second, and the
// tracker's 60 interval reports a second; no client): each time the main
// thread sleeps, it sleeps until the next of these is due or its sample
// arrives, so it wakes on the order of 100-200 times a second, never once a
// millisecond. Counted from the kernel's tally of its sleeps over 3 s.
TEST(WindowedProgram, IdleTheMainThreadWakesForItsWorkNotEveryMillisecond) {
  Display* display = xwin::open();
  ASSERT_NE(display, nullptr) << "needs a display (run under xvfb-run)";
  TempDir dir;
  ProgramRunner nodvane(builtProgram("gui/nodvane"), {}, dir.path,
                        {{"NODVANE_HEADLESS", ""}, {"NODVANE_WIIMOTE", "sim"}, {"NODVANE_SIM_PATH", "still"}});
  ASSERT_TRUE(nodvane.started());
  Window main = xwin::waitFor(display, "Nodvane", 60);
  ASSERT_NE(main, 0u) << nodvane.errors();
  Window startup = xwin::waitFor(display, "Starting Tracking System...", 10);
  ASSERT_TRUE(startup == 0 || xwin::waitUntilUnmapped(display, startup, 30)) << "the chain did not come up\n"
                                                                             << nodvane.errors();
  const double seconds = 3.0;
  const long before = sleepsOf(nodvane.pid, nodvane.pid);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const long after = sleepsOf(nodvane.pid, nodvane.pid);
  ASSERT_GE(before, 0) << "no /proc status of the main thread";
  ASSERT_GE(after, before);
  const double perSecond = static_cast<double>(after - before) / seconds;
  EXPECT_LT(perSecond, 400.0) << "the main loop wakes by a clock of its own";
  EXPECT_GT(perSecond, 30.0) << "the main loop stopped waking for the remote's samples";
  xwin::sendDeleteWindow(display, main);
  ASSERT_TRUE(nodvane.waitForExit(30)) << "nodvane did not end after its main window was closed";
  EXPECT_EQ(nodvane.exitStatus(), 0) << nodvane.errors();
  xwin::close(display);
}

}  // namespace
