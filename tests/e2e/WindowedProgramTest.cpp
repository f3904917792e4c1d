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

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/e2e/ProgramRunner.h"
#include "tests/e2e/XWindows.h"
#include "tests/gui/GuiTestSupport.h"

// Xlib last: it defines macros (None, Status, ...) that clash with gtest.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// What a window tells the desktop it is: WM_CLASS and _NET_WM_ICON.
struct Identity {
  std::string name, windowClass;
  unsigned long iconWidth = 0, iconHeight = 0;
  std::vector<unsigned long> iconPixels;  // ARGB, rows top down
};

Identity identityOf(Display* display, Window window) {
  Identity id;
  XClassHint hint;
  if (XGetClassHint(display, window, &hint)) {
    if (hint.res_name) id.name = hint.res_name;
    if (hint.res_class) id.windowClass = hint.res_class;
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom icon = XInternAtom(display, "_NET_WM_ICON", False);
  if (XGetWindowProperty(display, window, icon, 0, 1 << 20, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      data && format == 32 && count >= 2) {
    const unsigned long* values = reinterpret_cast<const unsigned long*>(data);
    id.iconWidth = values[0];
    id.iconHeight = values[1];
    if (count >= 2 + id.iconWidth * id.iconHeight)
      id.iconPixels.assign(values + 2, values + 2 + id.iconWidth * id.iconHeight);
  }
  if (data) XFree(data);
  return id;
}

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

// Every window carries the program's class, for the desktop entry's
// StartupWMClass, and its icon, the one drawn in dist/nodvane.svg: a 64 x 64
// picture with a red LED at (47, 42) of its 128 x 128 and the dark headband
// between the two LEDs.
TEST(WindowedProgram, EveryWindowCarriesTheProgramsClassAndIcon) {
  Display* display = xwin::open();
  ASSERT_NE(display, nullptr) << "needs a display (run under xvfb-run)";
  TempDir dir;
  ProgramRunner nodvane(builtProgram("gui/nodvane"), {}, dir.path,
                        {{"NODVANE_HEADLESS", ""}, {"NODVANE_WIIMOTE", "sim"}, {"HOME", dir.path}});
  ASSERT_TRUE(nodvane.started());
  const Window main = xwin::waitFor(display, "Nodvane", 60);
  ASSERT_NE(main, 0u) << nodvane.errors();
  const Window startup = xwin::waitFor(display, "Starting Tracking System...", 10);
  ASSERT_NE(startup, 0u) << nodvane.errors();
  auto check = [&](Window window, const char* which) {
    SCOPED_TRACE(which);
    const Identity id = identityOf(display, window);
    EXPECT_EQ(id.name, "nodvane");
    EXPECT_EQ(id.windowClass, "Nodvane");
    ASSERT_EQ(id.iconWidth, 64u);
    ASSERT_EQ(id.iconHeight, 64u);
    ASSERT_EQ(id.iconPixels.size(), 64u * 64u);
    auto channel = [](unsigned long argb, int shift) { return static_cast<int>((argb >> shift) & 0xff); };
    const unsigned long led = id.iconPixels[21 * 64 + 23];
    EXPECT_EQ(channel(led, 24), 255) << std::hex << led;
    EXPECT_GT(channel(led, 16), 200) << std::hex << led;
    EXPECT_LT(channel(led, 8), 120) << std::hex << led;
    const unsigned long band = id.iconPixels[20 * 64 + 32];
    EXPECT_LT(channel(band, 16) + channel(band, 8) + channel(band, 0), 3 * 90) << std::hex << band;
    EXPECT_EQ(channel(id.iconPixels[0], 24), 0) << "a transparent corner";
  };
  check(startup, "startup window");
  check(main, "main window");
  // The configuration window, through the File menu's "Reconfigure
  // tracker...", once the startup window closed itself.
  ASSERT_TRUE(xwin::waitUntilUnmapped(display, startup, 30)) << nodvane.errors();
  ASSERT_TRUE(xwin::clickAt(main, 20, 12));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(xwin::clickAt(main, 40, 37));
  const Window config = xwin::waitFor(display, "Tracker Configuration", 10);
  ASSERT_NE(config, 0u) << xwin::describe(xwin::mapped(display));
  check(config, "configuration window");
  xwin::sendDeleteWindow(display, config);
  ASSERT_TRUE(xwin::waitUntilUnmapped(display, config, 10));
  xwin::sendDeleteWindow(display, main);
  ASSERT_TRUE(nodvane.waitForExit(30));
  EXPECT_EQ(nodvane.exitStatus(), 0) << nodvane.errors();
  xwin::close(display);
}

// With its port held by another program, the server stage fails: its bar
// is drawn red, and the reason the program wrote on standard error is drawn
// under the stage rows (dark red text; nothing is drawn there otherwise).
TEST(WindowedProgram, APortHeldByAnotherProgramIsShownAsTheFailedStagesReason) {
  Display* display = xwin::open();
  ASSERT_NE(display, nullptr) << "needs a display (run under xvfb-run)";
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t length = sizeof any;
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&any), &length), 0);
  const std::string port = std::to_string(ntohs(any.sin_port));
  TempDir dir;
  ProgramRunner nodvane(builtProgram("gui/nodvane"), {"--port", port}, dir.path,
                        {{"NODVANE_HEADLESS", ""}, {"NODVANE_WIIMOTE", "sim"}, {"HOME", dir.path}});
  ASSERT_TRUE(nodvane.started());
  const Window startup = xwin::waitFor(display, "Starting Tracking System...", 60);
  ASSERT_NE(startup, 0u) << nodvane.errors();
  // Pixels of the startup window's rectangle that are dark red / red.
  auto countRed = [&](int x, int y, int w, int h, bool dark) {
    XImage* image = XGetImage(display, startup, x, y, w, h, AllPlanes, ZPixmap);
    if (!image) return -1;
    int n = 0;
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) {
        const unsigned long p = XGetPixel(image, i, j);
        const unsigned r = (p & image->red_mask) >> 16, g = (p & image->green_mask) >> 8, b = p & image->blue_mask;
        if (g < 60 && b < 60 && (dark ? r > 60 && r < 200 : r > 200)) ++n;
      }
    XDestroyImage(image);
    return n;
  };
  const std::string line = "cannot open server on port " + port + ": Address already in use";
  bool shown = false;
  for (int attempt = 0; attempt < 200 && !shown; ++attempt) {
    shown = nodvane.errors().find(line) != std::string::npos && countRed(10, 330, 410, 60, true) > 20;
    if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  xwin::saveScreen(display, "startup-port-held");
  EXPECT_NE(nodvane.errors().find(line), std::string::npos) << nodvane.errors();
  EXPECT_GT(countRed(10, 330, 410, 60, true), 20) << "no reason under the stage rows";
  EXPECT_GT(countRed(20, 40, 260, 30, false), 100) << "the server's bar is not drawn as failed";
  EXPECT_EQ(countRed(20, 120, 260, 30, false), 0) << "the Wii Remote's bar, never started, is drawn red";
  const Window main = xwin::find(display, "Nodvane");
  ASSERT_NE(main, 0u);
  xwin::sendDeleteWindow(display, main);
  ASSERT_TRUE(nodvane.waitForExit(30));
  ::close(holder);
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
