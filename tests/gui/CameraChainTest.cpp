// The Camera tab's status line on the real chain, in the test's process: the
// controller (TrackingSystem, its chain made by the test factories of
// tests/app/ChainFixture.h on an ephemeral port) with the real GUIManager on
// the Xvfb display. The spots come from the simulated remote through the
// controller's analog client, as in the program: two LEDs in view, one of
// them out of view, both out, an extra light; the remote missing comes from
// the cwiid backend against the cwiid double with no Bluetooth adapter,
// whose search problem the line names; a stopped tracker says so.
#include <FL/Fl.H>
#include <FL/Fl_Tabs.H>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include "gui/CameraView.h"
#include "gui/GUIManager.h"
#include "gui/NodvaneConfigGUI.h"
#include "gui/NodvaneGUI.h"
#include "gui/QuitSignals.h"
#include "gui/StartupProgress.h"
#include "gui/decideHeadless.h"
#include "tests/app/ChainFixture.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/cwiid_double/CwiidDoubleControl.h"

namespace {

class CameraChain : public chaintest::ChainTest {
 protected:
  void SetUp() override {
    ChainTest::SetUp();
    unsetenv("NODVANE_HEADLESS");
    clearQuitRequest();
    ASSERT_FALSE(decideHeadless()) << "needs a display (run under Xvfb)";
    ASSERT_EQ(nodvane_cwiid_double_active(), 1) << "the double must be linked before the real libcwiid";
  }
  void TearDown() override {
    for (const char* name : {"NODVANE_SIM_PATH", "NODVANE_SIM_POSITION", "NODVANE_SIM_EXTRA_SPOT"}) unsetenv(name);
    ChainTest::TearDown();
  }
};

TEST_F(CameraChain, TheStatusLineSaysWhatTheRemoteSees) {
  struct Case {
    const char* name;
    const char* backend;
    const char* position;  // the simulated head, metres
    const char* extra;     // an extra light, camera pixels
    std::string line;
  };
  // At 1 m the view is 0.79 m wide; the LEDs are 0.205 m apart.
  const Case cases[] = {
      {"both LEDs in view", "sim", "0,0,1", "", "Tracking: two spots"},
      {"one LED beyond the border", "sim", "0.4,0,1", "", "One spot: the other LED is hidden or off"},
      {"both beyond the border", "sim", "2,0,1", "", "No spots: the LEDs are off or not facing the remote"},
      {"another light", "sim", "0,0,1", "900,100,2", "Three spots: another infrared source is in view"},
      {"no Bluetooth adapter", "cwiid", "0,0,1", "",
       "No Wii Remote: no Wii Remote connected (No Bluetooth interface found); still searching: press 1 and 2 on "
       "the remote"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setenv("NODVANE_WIIMOTE", c.backend, 1);
    setenv("NODVANE_SIM_PATH", "still", 1);
    setenv("NODVANE_SIM_POSITION", c.position, 1);
    setenv("NODVANE_SIM_EXTRA_SPOT", c.extra, 1);
    nodvane_cwiid_double_reset("0 no-adapter\n", 0.05);
    GUIManager* manager = nullptr;
    {
      TrackingSystem ts([&manager](TrackingControl* control) { return manager = new GUIManager(control); });
      manager->startupCloseDelay = 0.1;
      manager->showMainWindow();
      CameraView* view = manager->mainWindow->cameraView;
      Fl_Tabs* tabs = static_cast<Fl_Tabs*>(view->parent()->parent());
      tabs->value(view->parent());
      ts.startTracker();
      ASSERT_TRUE(ts.isRunning());
      // A hang guard, not a speed requirement.
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (view->shownStatus() != c.line && std::chrono::steady_clock::now() < limit) ASSERT_TRUE(ts.turn());
      EXPECT_EQ(view->shownStatus(), c.line);
      if (c.line == "Tracking: two spots") {
        ts.stopTracker();
        const auto stopLimit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (view->shownStatus() != "Stopped" && std::chrono::steady_clock::now() < stopLimit) Fl::wait(0.05);
        EXPECT_EQ(view->shownStatus(), "Stopped");
      }
    }
    // The windows are deleted before the controller's successor makes new ones.
    deleteGuiManager(manager);
  }
}

}  // namespace
