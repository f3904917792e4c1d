/*
 * Plays both the tracking side and the user to the startup window. Stage codes and
 * trackerStarted() go in through the manager, along with closes and button presses, and the
 * results are read from the window's widgets and from the calls the fake controller recorded. The
 * tests about closing set the fake's running flag before the event, because a close with the chain
 * down must stop the tracker and a close with it up must not. The automatic close comes after a
 * delay, so those tests pump events before judging whether it happened.
 */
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
    // Borrowed from the manager, so the tests never delete it.
    window = manager->startupWindow;
    // Short enough that the waits of 0.3 s and 0.4 s below outlast it, so a close that should have
    // been cancelled would show.
    manager->startupCloseDelay = 0.1;
    // Done after the main window is shown, so the exact call lists compared below hold only what
    // the test itself caused.
    controller->calls.clear();
  }
  StartupProgress* window = nullptr;
};

// Builds its own window instead of using the manager's, so no stage code can have reached it. The
// null labels also tell "no stage yet" apart from an empty text.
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
  // The 5 s are only an upper limit: the wait ends as soon as the window is hidden.
  ASSERT_TRUE(pumpUntil([&] { return !window->shown(); }, 5.0));
  EXPECT_FALSE(window->successBox->visible());
  // The automatic close must not take the path of a close by hand during a failure, which stops
  // the tracker.
  EXPECT_EQ(controller->count("stopTracker"), 0);
  EXPECT_TRUE(manager->mainWindow->shown());
}

TEST_F(StartupWindowTest, ANewStageCodeCancelsAClosePendingFromAnEarlierSuccess) {
  // A success schedules the close; then a reset rebuilds the chain, which is
  // not running while the new stages come up.
  controller->running = true;
  manager->trackerStarted();
  // Without a close pending here, the checks after the new stage code would pass without testing
  // the cancelling.
  ASSERT_TRUE(window->closePending());
  controller->running = false;
  manager->showStage(StageCode(8));
  EXPECT_FALSE(window->closePending());
  EXPECT_FALSE(window->successBox->visible());
  // Four times the close delay: a close left pending would fire in this time and hide the window,
  // or stop the tracker since running is false.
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
  // Compares the whole list, so a second stop or another call fails the test too.
  EXPECT_EQ(controller->calls, std::vector<std::string>{"stopTracker"});
  EXPECT_FALSE(window->shown());
}

TEST_F(StartupWindowTest, ClosingByHandAfterSuccessLeavesTheTrackerRunning) {
  controller->running = true;
  manager->trackerStarted();
  window->do_callback();
  EXPECT_FALSE(window->shown());
  // The close by hand also withdraws the scheduled one, which would otherwise fire on a window
  // already hidden.
  EXPECT_FALSE(window->closePending());
  pumpFor(0.3);
  EXPECT_EQ(controller->count("stopTracker"), 0);
}

// Each row pairs a failure code with the button it must activate and the call that takes down that
// stage. A failed server stage takes down everything, while the later stages leave the earlier
// ones standing.
TEST_F(StartupWindowTest, ResetDeactivatesItselfThenDestroysItsStageAndRestarts) {
  struct Case {
    unsigned failCode;
    // A pointer to member, so the table names a button without needing a window; it is applied to
    // the manager's window in the loop.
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
    // Stays -1 if the destroy call never comes, so the check for 0 proves both that it came and
    // that the button was already inactive then.
    int activeAtDestroy = -1;
    controller->onCall = [&](const std::string& call) {
      if (call == c.destroy) activeAtDestroy = reset->active();
    };
    click(reset);
    // The hook holds references to this round's locals, so it must be gone before they are.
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

TEST_F(StartupWindowTest, AFailedStageIsDrawnInTheFailedColourWithItsReasonUntilItsGroupMovesOn) {
  Fl_Progress* bars[] = {window->serverProgress, window->wiimoteProgress, window->trackerProgress,
                         window->clientProgress};
  // A plain FLTK bar, to get the toolkit's default colour for comparison.
  Fl_Progress fresh(0, 0, 10, 10);
  EXPECT_EQ(fresh.selection_color(), StartupProgress::runningColour) << "the colour a bar had before";
  EXPECT_NE(StartupProgress::failedColour, StartupProgress::runningColour);
  // A widget without a tooltip returns null, from which a std::string must not be built.
  auto tooltipOf = [](const Fl_Widget* w) { return std::string(w->tooltip() ? w->tooltip() : ""); };
  // Each failure code, after the stages before it came up; then a new start.
  const struct {
    unsigned code;
    int group;
  } failures[] = {{2, 0}, {5, 1}, {9, 2}, {12, 3}};
  // The last code to show before each failure, by group. For failure 9 (group 2) the limit is 8,
  // so 0, 1, 3, 4, 7 and 8 are shown first.
  const unsigned upTo[] = {1, 4, 8, 11};
  for (const auto& f : failures) {
    SCOPED_TRACE(f.code);
    const std::string reason = "why stage " + std::to_string(f.code) + " failed";
    // Set before the good stages are shown, so a window that displayed the reason too early would
    // be caught.
    controller->failedStage = reason;
    for (unsigned code : {0u, 1u, 3u, 4u, 7u, 8u, 10u, 11u}) {
      if (code > upTo[f.group]) break;
      manager->showStage(StageCode(code));
      EXPECT_FALSE(window->problemBox->visible()) << "no reason before the failure, code " << code;
    }
    manager->showStage(StageCode(f.code));
    for (int g = 0; g < 4; ++g) {
      EXPECT_EQ(bars[g]->selection_color(),
                g == f.group ? StartupProgress::failedColour : StartupProgress::runningColour)
          << g;
      EXPECT_EQ(tooltipOf(bars[g]), g == f.group ? reason : "") << g;
    }
    EXPECT_TRUE(window->problemBox->visible());
    EXPECT_STREQ(window->problemBox->label(), reason.c_str());
    manager->showStage(StageCode::StartFromEmpty);
    EXPECT_FALSE(window->problemBox->visible());
    for (Fl_Progress* bar : bars) {
      EXPECT_EQ(bar->selection_color(), StartupProgress::runningColour);
      EXPECT_EQ(tooltipOf(bar), "");
    }
  }
  // A failure that wrote no reason shows none; the failed group coming up
  // again after a reset is drawn as running, its reason gone.
  controller->failedStage.clear();
  manager->showStage(StageCode(5));
  EXPECT_FALSE(window->problemBox->visible());
  EXPECT_EQ(tooltipOf(window->wiimoteProgress), "");
  controller->failedStage = "the reason";
  manager->showStage(StageCode(5));
  // Code 4 belongs to the same group as failure 5, so it alone must clear the colour, the tooltip
  // and the reason, without a start from empty.
  manager->showStage(StageCode(4));
  EXPECT_EQ(window->wiimoteProgress->selection_color(), StartupProgress::runningColour);
  EXPECT_EQ(tooltipOf(window->wiimoteProgress), "");
  EXPECT_FALSE(window->problemBox->visible());
}
