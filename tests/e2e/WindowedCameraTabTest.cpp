// The real program's Camera tab on the Xvfb display with the simulated Wii
// Remote holding a still head: the spots are read back from the window's
// pixels where the simulator's projection and the tab's scaling put them,
// an extra light among them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/e2e/ProgramRunner.h"
#include "tests/e2e/XWindows.h"
#include "tests/gui/GuiTestSupport.h"
#include "wiimote/HeadSimulator.h"

// Xlib last: it defines macros (None, Status, ...) that clash with gtest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// The main window's layout: the tabs' labels at y 30..50, the Camera tab
// third; the tab's grid at (20, 60), 480 x 360 (gui/CameraView.h: the view
// fills the tab's 500 x 500 at (10, 50), the grid 10 pixels in).
const int kCameraTabX = 212, kCameraTabY = 40;
const int kGridX = 20, kGridY = 60, kGridW = 480, kGridH = 360;

int windowX(int u) { return kGridX + static_cast<int>(std::floor(u * static_cast<double>(kGridW) / 1024.0)); }
int windowY(int v) { return kGridY + static_cast<int>(std::floor(v * static_cast<double>(kGridH) / 768.0)); }

// Whether the pixel at (x, y) of `window` or one beside it is white.
bool whiteNear(Display* display, Window window, int x, int y) {
  XImage* image = XGetImage(display, window, x - 1, y - 1, 3, 3, AllPlanes, ZPixmap);
  if (!image) return false;
  bool white = false;
  for (int dy = 0; dy < 3; ++dy)
    for (int dx = 0; dx < 3; ++dx) {
      const unsigned long p = XGetPixel(image, dx, dy);
      const unsigned r = (p & image->red_mask) >> 16, g = (p & image->green_mask) >> 8, b = p & image->blue_mask;
      if (r > 230 && g > 230 && b > 230) white = true;
    }
  XDestroyImage(image);
  return white;
}

TEST(WindowedCameraTab, SpotsAreDrawnWhereTheCameraSeesThem) {
  Display* display = xwin::open();
  ASSERT_NE(display, nullptr) << "needs a display (run under xvfb-run)";
  // A still head 0.8 m away, a little right and down; the LEDs 0.205 m apart
  // along x; an extra light at (900, 100).
  const double head[3] = {0.05, 0.03, 0.8};
  const double led = 0.205;
  TempDir dir;
  ProgramRunner nodvane(builtProgram("gui/nodvane"), {}, dir.path,
                        {{"NODVANE_HEADLESS", ""},
                         {"NODVANE_WIIMOTE", "sim"},
                         {"NODVANE_SIM_PATH", "still"},
                         {"NODVANE_SIM_POSITION", "0.05,0.03,0.8"},
                         {"NODVANE_SIM_SIZE", "2"},
                         {"NODVANE_SIM_EXTRA_SPOT", "900,100,2"}});
  ASSERT_TRUE(nodvane.started());
  Window main = xwin::waitFor(display, "Nodvane", 60);
  ASSERT_NE(main, 0u) << nodvane.errors();
  Window startup = xwin::waitFor(display, "Starting Tracking System...", 10);
  ASSERT_TRUE(startup == 0 || xwin::waitUntilUnmapped(display, startup, 30)) << nodvane.errors();
  ASSERT_TRUE(xwin::clickAt(main, kCameraTabX, kCameraTabY));

  std::vector<std::pair<int, int>> expected;
  for (double side : {1.0, -1.0}) {
    const double point[3] = {head[0] + side * led / 2, head[1], head[2]};
    int u = 0, v = 0;
    ASSERT_TRUE(HeadSimulator::project(point, 0.0, 0.0, u, v));
    expected.emplace_back(windowX(u), windowY(v));
  }
  expected.emplace_back(windowX(900), windowY(100));
  // Drawn within a few of the tab's 30 looks a second.
  bool all = false;
  for (int attempt = 0; attempt < 100 && !all; ++attempt) {
    all = true;
    for (const auto& p : expected) all = all && whiteNear(display, main, p.first, p.second);
    if (!all) usleep(50000);
  }
  xwin::saveScreen(display, "camera-tab");
  for (const auto& p : expected)
    EXPECT_TRUE(whiteNear(display, main, p.first, p.second)) << "no spot at " << p.first << ", " << p.second;
  // And nothing white where no spot is: the grid's middle, left of the LEDs.
  EXPECT_FALSE(whiteNear(display, main, windowX(200), windowY(600)));

  xwin::sendDeleteWindow(display, main);
  ASSERT_TRUE(nodvane.waitForExit(30));
  EXPECT_EQ(nodvane.exitStatus(), 0) << nodvane.errors();
  xwin::close(display);
}

}  // namespace
