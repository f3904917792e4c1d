// gtest before the toolkit, whose X headers define None.
#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Tabs.H>
#include <FL/fl_draw.H>

#include <cmath>
#include <memory>
#include <string>

#include "app/TrackingControl.h"
#include "base/PointModel.h"
#include "gui/CameraView.h"
#include "gui/GUIManager.h"
#include "gui/NodvaneGUI.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/FakeController.h"

// The main window's "Camera" tab on the fake controller: the status line,
// the spots where the grid's scaling puts them (read back from the window),
// the timeout that runs only while the tab is shown, and a rigid model's
// status lines, spot names and head views.
namespace {

std::string labelOf(const Fl_Widget* w) { return w->label() ? w->label() : "<none>"; }

struct Rgb {
  int r, g, b;
};

class CameraTabTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    manager->showMainWindow();
    window = manager->mainWindow;
    view = window->cameraView;
    tabs = static_cast<Fl_Tabs*>(window->startStopButton->parent()->parent());
    while (Fl_Window* w = Fl::first_window()) w->hide();
    window->show();
  }
  void showCamera() {
    tabs->value(view->parent());
    view->redraw();
    pumpFor(0.3);
  }
  void setSpot(int slot, double x, double y, double size) {
    controller->spots[slot].x = x;
    controller->spots[slot].y = y;
    controller->spots[slot].size = size;
    ++controller->cameraUpdates;
  }
  // The first `count` slots hold spots along a row, the others are empty.
  void setSpotCount(int count) {
    for (int s = 0; s < 4; ++s) {
      if (s < count)
        setSpot(s, 100 + 200 * s, 300, 2);
      else
        setSpot(s, -1, -1, -1);
    }
  }
  // Window coordinates of camera pixel (x, y) by the grid's scaling.
  int px(double x) const { return view->gridX() + static_cast<int>(std::floor(x * view->gridW() / 1024.0)); }
  int py(double y) const { return view->gridY() + static_cast<int>(std::floor(y * view->gridH() / 768.0)); }
  // The window's pixels as they are on the screen now.
  void readBack() {
    window->make_current();
    pixels.reset(fl_read_image(nullptr, 0, 0, window->w(), window->h()));
    ASSERT_NE(pixels, nullptr);
  }
  Rgb at(int x, int y) const {
    const unsigned char* p = pixels.get() + 3 * (y * window->w() + x);
    return Rgb{p[0], p[1], p[2]};
  }
  bool near(int x, int y, Rgb want, int radius) const {
    for (int dy = -radius; dy <= radius; ++dy)
      for (int dx = -radius; dx <= radius; ++dx) {
        Rgb got = at(x + dx, y + dy);
        if (std::abs(got.r - want.r) < 40 && std::abs(got.g - want.g) < 40 && std::abs(got.b - want.b) < 40)
          return true;
      }
    return false;
  }
  NodvaneGUI* window = nullptr;
  CameraView* view = nullptr;
  Fl_Tabs* tabs = nullptr;
  std::unique_ptr<unsigned char[]> pixels;
};

TEST_F(CameraTabTest, ComesAfterAboutAndTheFirstTabStays) {
  ASSERT_EQ(tabs->children(), 3);
  EXPECT_EQ(labelOf(tabs->child(0)), "Tracker Status");
  EXPECT_EQ(labelOf(tabs->child(1)), "About");
  EXPECT_EQ(labelOf(tabs->child(2)), "Camera");
  EXPECT_EQ(labelOf(tabs->value()), "Tracker Status");
  EXPECT_EQ(view->parent(), tabs->child(2));
}

TEST_F(CameraTabTest, StatusLineForEachState) {
  struct Case {
    bool running, connected;
    int spots;
    const char* problem;
    const char* line;
  };
  const Case cases[] = {
      {false, false, 0, "", "Stopped"},
      {true, true, 0, "", "No spots: the LEDs are off or not facing the remote"},
      {true, true, 1, "", "One spot: the other LED is hidden or off"},
      {true, true, 2, "", "Tracking: two spots"},
      {true, true, 3, "", "Three spots: another infrared source is in view"},
      {true, true, 4, "", "Three spots: another infrared source is in view"},
      {true, false, 0, "", "No Wii Remote: searching"},
      {true, false, 0, "no Wii Remote connected (No Bluetooth interface found)",
       "No Wii Remote: no Wii Remote connected (No Bluetooth interface found)"},
      // A problem left from the search counts no more once connected.
      {true, true, 2, "stale", "Tracking: two spots"},
  };
  showCamera();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    controller->running = c.running;
    controller->connected = c.connected;
    controller->problem = c.problem;
    setSpotCount(c.spots);
    // The timeout notices the change by itself.
    EXPECT_TRUE(pumpUntil([&] { return view->shownStatus() == c.line; }, 2.0)) << view->shownStatus();
  }
}

TEST_F(CameraTabTest, SpotsAreDrawnWhereTheGridPutsThem) {
  controller->running = true;
  controller->connected = true;
  // Slot 1 has the larger x: it is the first LED.
  setSpot(0, 300.0, 400.0, 3);
  setSpot(1, 700.0, 380.0, 2);
  showCamera();
  ASSERT_EQ(view->shownStatus(), "Tracking: two spots");
  readBack();
  const Rgb white{255, 255, 255}, black{0, 0, 0}, green{0, 255, 0}, yellow{255, 255, 0}, band{70, 30, 30};
  EXPECT_TRUE(near(px(300), py(400), white, 0));
  EXPECT_TRUE(near(px(700), py(380), white, 0));
  // Away from the spots: the grid's inner area, not white.
  EXPECT_FALSE(near(px(500), py(600), white, 2));
  EXPECT_TRUE(near(px(500), py(600), black, 0));
  // The line joins them; the ring marks the first LED, not the other.
  EXPECT_TRUE(near(px(500), py(390), green, 1));
  EXPECT_TRUE(near(px(700) + 2 + 2 + 4, py(380), yellow, 1));
  EXPECT_FALSE(near(px(300) - (2 + 3 + 4), py(400), yellow, 1));
  // The band near the border.
  EXPECT_TRUE(near(px(20), py(384), band, 0));
  EXPECT_TRUE(near(px(1000), py(740), band, 0));

  // A third spot: nothing is joined any more.
  setSpot(2, 500.0, 200.0, 1);
  pumpFor(0.3);
  readBack();
  EXPECT_EQ(view->shownStatus(), "Three spots: another infrared source is in view");
  EXPECT_TRUE(near(px(500), py(200), white, 0));
  EXPECT_FALSE(near(px(500), py(390), green, 1));
}

TEST_F(CameraTabTest, TheTimeoutRunsOnlyWhileTheTabIsShown) {
  pumpFor(0.2);
  EXPECT_FALSE(view->ticking()) << "hidden at start";
  showCamera();
  EXPECT_TRUE(view->ticking());
  tabs->value(tabs->child(0));
  pumpFor(0.2);
  EXPECT_FALSE(view->ticking());
  // Changes while hidden draw nothing.
  const std::string before = view->shownStatus();
  controller->running = true;
  controller->connected = true;
  setSpot(0, 10, 10, 1);
  pumpFor(0.2);
  EXPECT_EQ(view->shownStatus(), before);
  showCamera();
  EXPECT_EQ(view->shownStatus(), "One spot: the other LED is hidden or off");
  window->hide();
  pumpFor(0.1);
  EXPECT_FALSE(view->ticking()) << "a hidden window keeps no timeout";
}

PointModel modelOf(const char* text) {
  PointModel m;
  std::string error;
  EXPECT_TRUE(PointModel::parse(text, m, error)) << error;
  return m;
}

TEST_F(CameraTabTest, ARigidModelsStatusLineCountsItsPoints) {
  struct Case {
    const char* model;
    int spots;
    const char* line;
  };
  const Case cases[] = {
      {"cap:70,40,100", 0, "No spots: the LEDs are off or not facing the remote"},
      {"cap:70,40,100", 1, "One spot: two LEDs of the model are hidden or off"},
      {"cap:70,40,100", 2, "Two spots: an LED of the model is hidden or off"},
      {"cap:70,40,100", 3, "Tracking: three spots"},
      {"cap:70,40,100", 4, "Four spots: another infrared source is in view"},
      {"clip:40,30,50,70", 3, "Tracking: three spots"},
      {"points:0,0,0;100,0,0;0,50,0;0,0,-30", 1, "One spot: three LEDs of the model are hidden or off"},
      {"points:0,0,0;100,0,0;0,50,0;0,0,-30", 2, "Two spots: two LEDs of the model are hidden or off"},
      {"points:0,0,0;100,0,0;0,50,0;0,0,-30", 3, "Three spots: an LED of the model is hidden or off"},
      {"points:0,0,0;100,0,0;0,50,0;0,0,-30", 4, "Tracking: four spots"},
      // The states before any spot are the two-LED model's.
      {"cap:70,40,100", -1, "No Wii Remote: searching"},
  };
  controller->running = true;
  showCamera();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.model << ", " << c.spots);
    controller->model = modelOf(c.model);
    controller->connected = c.spots >= 0;
    setSpotCount(c.spots);
    EXPECT_TRUE(pumpUntil([&] { return view->shownStatus() == c.line; }, 2.0)) << view->shownStatus();
  }
}

TEST_F(CameraTabTest, ARigidModelsSpotsCarryTheirPointsNamesAndTheViewsAllAngles) {
  controller->model = modelOf("cap:70,40,100");
  controller->running = true;
  controller->connected = true;
  // The peak in slot 0, the right LED in slot 1; slot 2 a stray source the
  // controller matched to no point.
  setSpot(0, 500.0, 300.0, 2);
  setSpot(1, 300.0, 420.0, 2);
  setSpot(2, 800.0, 600.0, 2);
  controller->spotPoints = {2, 0, -1, -1};
  // Head frame: 5 cm up.
  controller->poseReported = true;
  controller->headPosition = {0.03, 0.05, 0.9};
  controller->headAngles = {20.0, 10.0, -5.0};
  showCamera();
  EXPECT_EQ(view->shownStatus(), "Tracking: three spots");
  EXPECT_EQ(view->shownLabels(), (std::array<std::string, 4>{"peak", "right", "", ""}));
  EXPECT_EQ(view->shownViews()[0], "From above: x 3.0 cm, z 90.0 cm, yaw 20.0\xC2\xB0");
  EXPECT_EQ(view->shownViews()[1], "From the side: y 5.0 cm, pitch 10.0\xC2\xB0, roll -5.0\xC2\xB0");
  // Two spots of a rigid model are no pair: nothing joins them.
  setSpot(2, -1, -1, -1);
  pumpFor(0.3);
  readBack();
  EXPECT_FALSE(near(px(400), py(360), Rgb{0, 255, 0}, 1));
  // A label follows what the controller says, and an unmatched spot has none.
  controller->spotPoints = {-1, 1, -1, -1};
  ++controller->cameraUpdates;
  EXPECT_TRUE(pumpUntil([&] { return view->shownLabels()[1] == "left"; }, 2.0));
  EXPECT_EQ(view->shownLabels()[0], "");
}

// The head frame's y is up, the camera frame's down: a head 30 cm above the
// camera's axis draws in the same place in the side view either way.
TEST_F(CameraTabTest, AHeadFramePoseDrawsWhereTheCameraFramesWould) {
  controller->running = true;
  controller->connected = true;
  controller->poseReported = true;
  const int width = (view->gridW() - 10) / 2;
  const int vx = view->gridX() + width + 10;
  const int top = view->gridY() + view->gridH() + 4 + 24;
  const int bottom = view->y() + view->h() - 4;
  ASSERT_GT(bottom - top, 40) << "the side view is too small to tell";
  // The side view below its text line.
  auto sideView = [&](const char* model, double y) {
    controller->model = modelOf(model);
    controller->headPosition = {0.0, y, 1.0};
    ++controller->cameraUpdates;
    view->redraw();
    pumpFor(0.3);
    readBack();
    std::string seen;
    for (int py = top + 18; py < bottom; ++py)
      for (int px = vx; px < vx + width; ++px) {
        const Rgb c = at(px, py);
        seen += static_cast<char>(c.r > 200 && c.g > 200 && c.b > 200 ? '#' : '.');
      }
    return seen;
  };
  showCamera();
  const std::string cameraDown = sideView("two", 0.3);
  const std::string headDown = sideView("cap:70,40,100", -0.3);
  const std::string headUp = sideView("cap:70,40,100", 0.3);
  EXPECT_NE(cameraDown.find('#'), std::string::npos) << "the head is drawn";
  EXPECT_EQ(headDown, cameraDown);
  EXPECT_NE(headUp, cameraDown);
}

}  // namespace
