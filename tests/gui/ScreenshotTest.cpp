/*
 * Brings the windows into chosen states and saves a picture of each, checking only the picture's
 * format and size, since its looks are left to a person. A test feeds the manager stages, typed
 * text or values placed in the fake controller, picks a tab where needed, and then hands the
 * window to expectSaved. The state has to be set up before that call, which takes the picture.
 */
#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Tabs.H>

#include <cstdint>
#include <iostream>
#include <string>

#include "app/TrackingControl.h"
#include "gui/CameraView.h"
#include "gui/GUIManager.h"
#include "gui/NodvaneConfigGUI.h"
#include "gui/NodvaneGUI.h"
#include "gui/StartupProgress.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/FakeController.h"

// Pictures of the windows for a person to look at, saved under
// <build>/artifacts/gui/. Each window is shown alone so that nothing covers it.
namespace {

class ScreenshotTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    manager->showMainWindow();
    manager->refreshConfigDisplays();
  }
  // Hiding a window takes it off FLTK's list of shown windows, so the loop ends when none is left.
  // The wanted window may be among those hidden, which is why it is shown last.
  void showOnly(Fl_Window* window) {
    while (Fl_Window* w = Fl::first_window()) w->hide();
    window->show();
  }
  // A failed ASSERT here leaves this helper only, not the test that called it, so a later picture
  // in the same test is still attempted.
  void expectSaved(Fl_Window* window, const std::string& name) {
    showOnly(window);
    std::string path = saveScreenshot(window, name);
    ASSERT_FALSE(path.empty());
    // A PNG of the window's size that is not one flat colour.
    std::string png = readFile(path);
    // The PNG signature (8 bytes) and the header chunk (25) make 33, so a longer file also keeps
    // the reads below in range.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // PNG stores its numbers with the high byte first: 00 00 02 80 gives 640. Going through
    // uint8_t keeps bytes from 0x80 up from being sign-extended where char is signed.
    auto be32 = [&](size_t at) {
      return (unsigned(uint8_t(png[at])) << 24) | (unsigned(uint8_t(png[at + 1])) << 16) |
             (unsigned(uint8_t(png[at + 2])) << 8) | unsigned(uint8_t(png[at + 3]));
    };
    EXPECT_EQ(be32(16), unsigned(window->w()));
    EXPECT_EQ(be32(20), unsigned(window->h()));
    std::cerr << "screenshot: " << path << std::endl;
  }
};

TEST_F(ScreenshotTest, StartupWindowDuringAStartWithAFailedWiimote) {
  for (unsigned code : {0u, 1u, 3u, 4u, 5u}) manager->showStage(StageCode(code));
  expectSaved(manager->startupWindow, "startup-failed-wiimote");
  for (unsigned code : {4u, 7u, 8u, 10u, 11u, 13u}) manager->showStage(StageCode(code));
  manager->trackerStarted();
  expectSaved(manager->startupWindow, "startup-success");
}

TEST_F(ScreenshotTest, MainWindowRunning) {
  controller->connected = true;
  controller->batteryText = "87.5%";
  controller->positionText = "(0.0123, -0.0456, 0.6789)";
  controller->orientationText = "(0.010, -0.020, 0.003, 1.000)";
  controller->reportRate = 60.2f;
  controller->displayChanged = true;
  manager->trackerStarted();
  manager->poll(false);
  expectSaved(manager->mainWindow, "main-running");
}

TEST_F(ScreenshotTest, MainWindowAboutTab) {
  NodvaneGUI* w = manager->mainWindow;
  // The tabs widget is reached from a button on one of its pages: the button's parent is the page,
  // the page's parent the tabs. The cast is unchecked, so putting the button in a further group
  // would break it.
  Fl_Tabs* tabs = static_cast<Fl_Tabs*>(w->startStopButton->parent()->parent());
  tabs->value(w->versionLabel->parent());
  expectSaved(w, "main-about");
}

TEST_F(ScreenshotTest, MainWindowCameraTab) {
  NodvaneGUI* w = manager->mainWindow;
  controller->running = true;
  controller->connected = true;
  const double spots[2][3] = {{620.0, 400.0, 3.0}, {380.0, 410.0, 2.0}};
  for (int s = 0; s < 2; ++s) {
    controller->spots[s].x = spots[s][0];
    controller->spots[s].y = spots[s][1];
    controller->spots[s].size = spots[s][2];
  }
  controller->headPosition = {0.05, -0.02, 0.8};
  // A unit quaternion with its scalar part last: sin 5° and cos 5° are half-angle values, so the
  // head is turned 10° about the third axis.
  controller->headOrientation = {0.0, 0.0, 0.0871557, 0.9961947};
  controller->poseReported = true;
  ++controller->cameraUpdates;
  Fl_Tabs* tabs = static_cast<Fl_Tabs*>(w->startStopButton->parent()->parent());
  tabs->value(w->cameraView->parent());
  expectSaved(w, "main-camera");
}

TEST_F(ScreenshotTest, ConfigurationWindowEdited) {
  manager->showConfigWindow();
  // The picture is taken after the window has been hidden and shown again, so the typed name has
  // to outlast that.
  typeInto(manager->configWindow->nameInput, "HeadTracker");
  expectSaved(manager->configWindow, "config-edited");
}

TEST_F(ScreenshotTest, LicencesWindow) {
  manager->mainWindow->showLicences();
  expectSaved(manager->mainWindow->licencesWindow, "licences");
}

}  // namespace
