#include <FL/Fl.H>

#include <string>

#include "app/TrackingControl.h"
#include "gui/GUIManager.h"
#include "gui/NodvaneGUI.h"
#include "gui/StartupProgress.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/FakeController.h"

namespace {

class StartupWindowTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    manager->showMainWindow();
    window = manager->startupWindow;
    manager->startupCloseDelay = 0.1;
    controller->calls.clear();
  }
  StartupProgress* window = nullptr;
};

TEST_F(StartupWindowTest, BarsHaveNoLabelBeforeTheFirstStageCode) {
  StartupProgress fresh(430, 360, "Starting Tracking System...");
  EXPECT_FALSE(fresh.visible());
  EXPECT_FALSE(fresh.successBox->visible());
  for (Fl_Progress* bar : {fresh.serverProgress, fresh.wiimoteProgress, fresh.trackerProgress, fresh.clientProgress})
    EXPECT_EQ(bar->label(), nullptr);
  for (Fl_Button* reset : {fresh.serverReset, fresh.wiimoteReset, fresh.trackerReset, fresh.clientReset})
    EXPECT_FALSE(reset->active());
}

TEST_F(StartupWindowTest, CompleteStartShowsSuccessAndClosesWithoutStopping) {
  controller->running = true;
  manager->trackerStarted();
  EXPECT_TRUE(window->successBox->visible());
  EXPECT_STREQ(window->successBox->label(), "Startup successful, this window will close automatically...");
  EXPECT_TRUE(window->shown());
  ASSERT_TRUE(pumpUntil([&] { return !window->shown(); }, 5.0));
  EXPECT_FALSE(window->successBox->visible());
  EXPECT_EQ(controller->count("stopTracker"), 0);
  EXPECT_TRUE(manager->mainWindow->shown());
}

TEST_F(StartupWindowTest, ANewStageCodeCancelsAClosePendingFromAnEarlierSuccess) {
  // A success schedules the close; then a reset rebuilds the chain, which is
  // not running while the new stages come up.
  controller->running = true;
  manager->trackerStarted();
  ASSERT_TRUE(window->closePending());
  controller->running = false;
  manager->showStage(StageCode(8));
  EXPECT_FALSE(window->closePending());
  EXPECT_FALSE(window->successBox->visible());
  pumpFor(0.4);
  EXPECT_TRUE(window->shown());
  EXPECT_EQ(controller->count("stopTracker"), 0);
}

TEST_F(StartupWindowTest, ClosingByHandWhileAStageFailedStopsTheTracker) {
  manager->showStage(StageCode(0));
  manager->showStage(StageCode(3));
  manager->showStage(StageCode(4));
  manager->showStage(StageCode(5));
  controller->running = false;
  window->do_callback();  // the window system's close
  EXPECT_EQ(controller->calls, std::vector<std::string>{"stopTracker"});
  EXPECT_FALSE(window->shown());
}

TEST_F(StartupWindowTest, ClosingByHandAfterSuccessLeavesTheTrackerRunning) {
  controller->running = true;
  manager->trackerStarted();
  window->do_callback();
  EXPECT_FALSE(window->shown());
  EXPECT_FALSE(window->closePending());
  pumpFor(0.3);
  EXPECT_EQ(controller->count("stopTracker"), 0);
}

TEST_F(StartupWindowTest, ResetDeactivatesItselfThenDestroysItsStageAndRestarts) {
  struct Case {
    unsigned failCode;
    Fl_Button* StartupProgress::*reset;
    const char* destroy;
  };
  const Case cases[] = {
      {2, &StartupProgress::serverReset, "destroyAll"},
      {5, &StartupProgress::wiimoteReset, "destroyWiimote"},
      {9, &StartupProgress::trackerReset, "destroyTracker"},
      {12, &StartupProgress::clientReset, "destroyClients"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destroy);
    controller->calls.clear();
    manager->showStage(StageCode(c.failCode));
    Fl_Button* reset = window->*c.reset;
    ASSERT_TRUE(reset->active());
    int activeAtDestroy = -1;
    controller->onCall = [&](const std::string& call) {
      if (call == c.destroy) activeAtDestroy = reset->active();
    };
    click(reset);
    controller->onCall = nullptr;
    EXPECT_EQ(controller->calls, (std::vector<std::string>{c.destroy, "startTracker"}));
    EXPECT_EQ(activeAtDestroy, 0);
    EXPECT_FALSE(reset->active());
    // A second press reaches nothing until a new failure activates it.
    click(reset);
    EXPECT_EQ(controller->calls.size(), 2u);
  }
}

}  // namespace
