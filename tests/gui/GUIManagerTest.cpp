/*
 * Drives a real GUIManager against a fake controller and checks what the windows show and which
 * controller calls follow. Each test opens the windows with showMainWindow, then either changes
 * the fake's fields and steps the manager with poll(false), or calls a notification such as
 * showStage or trackerStarted directly. Manager and controller are new for each test, while the
 * two global pointers and the quit request belong to the process and are reset between tests.
 * Sentinel texts placed in widgets reveal whether a later poll wrote to them.
 */
#include <FL/Fl.H>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>

#include <string>
#include <vector>

#include "app/TrackingControl.h"
#include "gui/GUIManager.h"
#include "gui/NodvaneConfigGUI.h"
#include "gui/NodvaneGUI.h"
#include "gui/QuitSignals.h"
#include "gui/StartupProgress.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/FakeController.h"

namespace {

// Borrowed pointers into the startup window, valid only while that window lives; the checks look a
// Group up again each time instead of keeping one.
struct Group {
  Fl_Progress* bar;
  Fl_Button* reset;
};

// A widget without a label returns null, which std::string must not be built from. Returning a
// string also makes the comparisons below test the text, not the pointer.
std::string labelOf(const Fl_Widget* w) { return w->label() ? w->label() : "<none>"; }

class GUIManagerTest : public GuiTest {
 protected:
  // Index order is server, Wiimote, tracker, client, the same order in which the stage codes
  // advance. There is no range check, so g must be 0 to 3.
  Group group(int g) {
    StartupProgress* s = manager->startupWindow;
    Group groups[4] = {{s->serverProgress, s->serverReset},
                       {s->wiimoteProgress, s->wiimoteReset},
                       {s->trackerProgress, s->trackerReset},
                       {s->clientProgress, s->clientReset}};
    return groups[g];
  }
  void expectIdle(int g) {
    // The helpers run inside loops, so a failure needs the group number to be traceable.
    SCOPED_TRACE("group " + std::to_string(g));
    EXPECT_EQ(group(g).bar->value(), 0.0f);
    EXPECT_EQ(labelOf(group(g).bar), "Not started");
    EXPECT_FALSE(group(g).reset->active());
  }
  void expectRunning(int g) {
    SCOPED_TRACE("group " + std::to_string(g));
    // Exact comparison is fine here because 0 and 1 have exact float values; the 0.2 steps in the
    // table test use EXPECT_FLOAT_EQ.
    EXPECT_EQ(group(g).bar->value(), 1.0f);
    EXPECT_EQ(labelOf(group(g).bar), "Running");
    EXPECT_FALSE(group(g).reset->active());
  }
  // Every group "Running", as after a complete start.
  void allRunning() {
    // Code 0 idles all groups, then 3, 7, 10 and 13 are the "Running" codes of groups 0 to 3. They
    // must ascend, because a stage idles the groups after its own: showing 3 last would leave
    // groups 1 to 3 at "Not started".
    for (unsigned code : {0u, 3u, 7u, 10u, 13u}) manager->showStage(StageCode(code));
    for (int g = 0; g < 4; ++g) expectRunning(g);
  }
};

TEST_F(GUIManagerTest, StageTableDrivesTheStartupWindow) {
  struct Row {
    unsigned code;
    int group;
    float value;
    const char* label;
    bool reset;
  };
  // Codes rise with the group: 1 to 3 server, 4 to 7 Wiimote, 8 to 10 tracker, 11 to 13 client.
  // Reset is true only in the failure rows 2, 5, 9 and 12. Code 0 has no single group and gets its
  // own test below.
  const Row rows[] = {
      {1, 0, 0.0f, "Creating server connection...", false},
      {2, 0, 0.2f, "Could not create server connection", true},
      {3, 0, 1.0f, "Running", false},
      {4, 1, 0.2f, "Connecting to Wiimote...", false},
      {5, 1, 0.2f, "Could not allocate Wiimote device", true},
      {7, 1, 1.0f, "Running", false},
      {8, 2, 0.2f, "Creating tracker device...", false},
      {9, 2, 0.2f, "Could not allocate tracker device", true},
      {10, 2, 1.0f, "Running", false},
      {11, 3, 0.2f, "Starting client device...", false},
      {12, 3, 0.2f, "Could not allocate client device", true},
      {13, 3, 1.0f, "Running", false},
  };
  manager->showMainWindow();
  for (const Row& row : rows) {
    SCOPED_TRACE("code " + std::to_string(row.code));
    // Starting from four running groups gives the later ones something to lose, so finding them
    // idle afterwards proves that this stage reset them.
    allRunning();
    // Hidden first, so that shown() below can only be the work of showStage.
    manager->startupWindow->hide();
    manager->showStage(StageCode(row.code));
    EXPECT_TRUE(manager->startupWindow->shown());
    EXPECT_FLOAT_EQ(group(row.group).bar->value(), row.value);
    EXPECT_EQ(labelOf(group(row.group).bar), row.label);
    EXPECT_EQ(group(row.group).reset->active() != 0, row.reset);
    // For code 8 (group 2) this expects groups 0 and 1 still running, and the next loop expects
    // group 3 idle.
    for (int g = 0; g < row.group; ++g) expectRunning(g);
    for (int g = row.group + 1; g < 4; ++g) expectIdle(g);
  }
}

TEST_F(GUIManagerTest, StageZeroPutsEveryGroupBackToIdleAndShowsTheWindow) {
  manager->showMainWindow();
  allRunning();
  manager->showStage(StageCode(2));  // a failed server group with an active Reset
  manager->startupWindow->hide();
  manager->showStage(StageCode(0));
  EXPECT_TRUE(manager->startupWindow->shown());
  for (int g = 0; g < 4; ++g) expectIdle(g);
}

// The range decides what the stage values mean: 1.0 fills a bar that ends at 1, but would fill
// only a hundredth of one that ends at 100.
TEST_F(GUIManagerTest, ProgressBarsCountFromZeroToOneOnceTheMainWindowShows) {
  EXPECT_EQ(group(0).bar->maximum(), 100.0f);  // the toolkit's default until then
  manager->showMainWindow();
  for (int g = 0; g < 4; ++g) {
    EXPECT_EQ(group(g).bar->minimum(), 0.0f);
    EXPECT_EQ(group(g).bar->maximum(), 1.0f);
  }
  EXPECT_EQ(theGUIManager, manager);
  EXPECT_EQ(theTrackingSystem, controller);
  EXPECT_TRUE(manager->mainWindow->shown());
  EXPECT_TRUE(manager->startupWindow->shown());
  EXPECT_EQ(labelOf(manager->mainWindow->rateGroup), "Updated every 30 reports");
  EXPECT_EQ(std::string(manager->mainWindow->statusOutput->value()), "Trying to connect...");
}

TEST_F(GUIManagerTest, PollWithNothingChangedTouchesNoWidget) {
  manager->showMainWindow();
  // With the flag down poll has no display values to copy, and the fake's unchanged connection
  // state gives it no status to write.
  controller->displayChanged = false;
  NodvaneGUI* m = manager->mainWindow;
  m->batteryOutput->value("battery sentinel");
  m->positionOutput->value("position sentinel");
  m->rotationOutput->value("rotation sentinel");
  m->statusOutput->value("status sentinel");
  m->rateOutput->value(42);
  // Counted after showMainWindow, so calls made while opening the windows are left out.
  size_t before = controller->calls.size();
  EXPECT_TRUE(manager->poll(false));
  EXPECT_STREQ(m->batteryOutput->value(), "battery sentinel");
  EXPECT_STREQ(m->positionOutput->value(), "position sentinel");
  EXPECT_STREQ(m->rotationOutput->value(), "rotation sentinel");
  EXPECT_STREQ(m->statusOutput->value(), "status sentinel");
  EXPECT_EQ(m->rateOutput->value(), 42);
  // Only the connection question reached the controller.
  ASSERT_EQ(controller->calls.size(), before + 1);
  EXPECT_EQ(controller->calls.back(), "isWiimoteConnected");
}

TEST_F(GUIManagerTest, PollCopiesChangedDisplayValuesOnceAndClearsTheFlag) {
  manager->showMainWindow();
  controller->connected = true;  // keeps the battery text
  controller->batteryText = "87.5%";
  controller->positionText = "(0.1000, -0.2500, 1.0000)";
  controller->orientationText = "(0.000, 0.000, 0.000, 1.000)";
  controller->reportRate = 59.5f;
  controller->displayChanged = true;
  EXPECT_TRUE(manager->poll(false));
  NodvaneGUI* m = manager->mainWindow;
  EXPECT_STREQ(m->batteryOutput->value(), "87.5%");
  EXPECT_STREQ(m->positionOutput->value(), "(0.1000, -0.2500, 1.0000)");
  EXPECT_STREQ(m->rotationOutput->value(), "(0.000, 0.000, 0.000, 1.000)");
  // The widget holds a double, while the fake's rate is a float; the cast brings both to the same
  // precision.
  EXPECT_FLOAT_EQ(static_cast<float>(m->rateOutput->value()), 59.5f);
  EXPECT_FALSE(controller->displayChanged);
  // Changed without raising the flag again. The old text can only survive the next poll because
  // the first one cleared displayChanged.
  controller->positionText = "not shown until flagged";
  manager->poll(false);
  EXPECT_STREQ(m->positionOutput->value(), "(0.1000, -0.2500, 1.0000)");
}

// poll acts on a change of the connection state, remembered in lastConnected, and not on the state
// itself. The test walks through both edges and, between them, two polls with no change.
TEST_F(GUIManagerTest, ConnectionFlipShowsConnectedOnceAndDisconnectBlanksBattery) {
  manager->showMainWindow();
  controller->displayChanged = false;
  NodvaneGUI* m = manager->mainWindow;
  FakeController& fake = *controller;
  fake.connected = true;
  manager->poll(false);
  EXPECT_STREQ(m->statusOutput->value(), "Connected");
  EXPECT_TRUE(manager->lastConnected);
  EXPECT_EQ(fake.sensitivities, std::vector<int>{3});  // the slider's value, sent on connection
  EXPECT_TRUE(m->sensitivitySlider->active());

  // If poll wrote the status on each turn, "Connected" would replace this sentinel, and the
  // sensitivity would be sent more than once.
  m->statusOutput->value("sentinel");
  manager->poll(false);
  manager->poll(false);
  EXPECT_STREQ(m->statusOutput->value(), "sentinel");
  EXPECT_EQ(fake.sensitivities.size(), 1u);

  // Set by hand, so the empty text after the disconnect is a real change.
  m->batteryOutput->value("87.5%");
  fake.connected = false;
  manager->poll(false);
  EXPECT_STREQ(m->statusOutput->value(), "Trying to connect...");
  EXPECT_STREQ(m->batteryOutput->value(), "");
  EXPECT_FALSE(manager->lastConnected);
}

// poll's result tells the main loop whether to go on; it turns false when the last window is gone.
TEST_F(GUIManagerTest, PollEndsOnceNoWindowIsShown) {
  manager->showMainWindow();
  EXPECT_TRUE(manager->poll(false));
  // A third window is opened so the test also covers that closing the main window takes the others
  // with it.
  manager->showConfigWindow();
  manager->mainWindow->do_callback();  // closing the main window
  EXPECT_FALSE(manager->mainWindow->shown());
  EXPECT_FALSE(manager->startupWindow->shown());
  EXPECT_FALSE(manager->configWindow->shown());
  EXPECT_FALSE(manager->poll(false));
}

TEST_F(GUIManagerTest, TerminationSignalsEndTheLoopLikeClosingTheMainWindow) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    // The request is process-wide. Left over from SIGTERM, it would reach into the SIGINT turn,
    // whose first poll has to return true.
    clearQuitRequest();
    manager->showMainWindow();
    EXPECT_TRUE(manager->poll(false));
    testing::internal::CaptureStderr();
    // raise returns only after the signal's handler has run, so the next poll already finds the
    // request.
    raise(sig);
    bool result = manager->poll(false);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(result);
    // FLTK lists only shown windows, so null means that none is left, whichever window it was.
    EXPECT_EQ(Fl::first_window(), nullptr);
    EXPECT_FALSE(manager->poll(false));
  }
}

TEST_F(GUIManagerTest, TrackerStartedShowsRunningAndClosesOnlyAVisibleStartupWindow) {
  manager->showMainWindow();
  // The wait of 0.2 s below is four times this delay, so a close scheduled by mistake would have
  // had time to run before the last two checks.
  manager->startupCloseDelay = 0.05;
  manager->startupWindow->hide();
  manager->trackerStarted();
  // FLTK draws the part after "@" as a symbol, but label() returns the raw text, so the comparison
  // includes the symbol code.
  EXPECT_EQ(labelOf(manager->mainWindow->startStopButton), "@-5square    Stop Tracker");
  EXPECT_STREQ(manager->mainWindow->statusOutput->value(), "Trying to connect...");
  EXPECT_TRUE(manager->mainWindow->sensitivitySlider->active());
  EXPECT_EQ(controller->sensitivities, std::vector<int>{3});
  EXPECT_FALSE(manager->startupWindow->closePending());
  EXPECT_FALSE(manager->startupWindow->successBox->visible());
  pumpFor(0.2);
  EXPECT_FALSE(manager->startupWindow->shown());
  EXPECT_EQ(controller->count("stopTracker"), 0);
}

// Counterpart of the test above: without a sensitivity output the slider must not invite changes,
// and its starting level 3 is not sent either.
TEST_F(GUIManagerTest, TrackerStartedWithoutSensitivityOutputLeavesTheSliderInactive) {
  manager->showMainWindow();
  controller->sensitivityAvailable = false;
  manager->trackerStarted();
  EXPECT_FALSE(manager->mainWindow->sensitivitySlider->active());
  EXPECT_TRUE(controller->sensitivities.empty());
}

// Follows the button through running, waiting and stopped. It is inactive only while waiting, so
// trackerStopped has to activate it again as well as change its label.
TEST_F(GUIManagerTest, PleaseWaitAndTrackerStoppedDriveTheStartStopButton) {
  manager->showMainWindow();
  manager->trackerStarted();
  manager->pleaseWait();
  EXPECT_EQ(labelOf(manager->mainWindow->startStopButton), "Please wait...");
  EXPECT_FALSE(manager->mainWindow->startStopButton->active());
  manager->trackerStopped();
  EXPECT_EQ(labelOf(manager->mainWindow->startStopButton), "@>    Start Tracker");
  EXPECT_TRUE(manager->mainWindow->startStopButton->active());
  EXPECT_EQ(manager->mainWindow->startStopButton->value(), 0);
}

TEST_F(GUIManagerTest, ApplyFromConfigWindowHandsAValidConfigurationToTheController) {
  manager->showMainWindow();
  manager->showConfigWindow();
  // The window works in centimetres and the configuration in metres: 25 becomes 0.25 for the
  // controller and 25 again in the main window. 0.25 is exact in binary, so the round trip loses
  // nothing.
  manager->configWindow->distanceInput->value(25);
  manager->configWindow->nameInput->value("Head1");
  // Setting a value from code runs no FLTK callback, so the apply step is called directly.
  manager->applyFromConfigWindow();
  EXPECT_EQ(controller->count("applyConfig 0.25 Head1"), 1);
  EXPECT_FLOAT_EQ(controller->config.ledDistance, 0.25f);
  EXPECT_STREQ(manager->mainWindow->trackerNameOutput->value(), "Head1");
  EXPECT_DOUBLE_EQ(manager->mainWindow->ledDistanceOutput->value(), 25.0);
  EXPECT_FALSE(manager->configWindow->applyButton->active());
}

TEST_F(GUIManagerTest, ApplyRejectedByTheControllerIsReported) {
  manager->showMainWindow();
  manager->showConfigWindow();
  // The entries are valid, so the configuration gets built and only the controller refuses it.
  // That is why the message says "apply" here and "create" in the next test.
  controller->applyResult = false;
  manager->configWindow->distanceInput->value(25);
  manager->configWindow->nameInput->value("Head1");
  testing::internal::CaptureStderr();
  manager->applyFromConfigWindow();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "Could not apply new configuration with parameters 0.25 and 'Head1'\n"
            "Controller rejected the change\n");
  // The fields show the configuration in force, which is the new one.
  EXPECT_STREQ(manager->configWindow->nameInput->value(), "Head1");
}

TEST_F(GUIManagerTest, InvalidEntriesAreReportedAndTheFieldsRestored) {
  struct Case {
    double centimetres;
    const char* name;
    const char* firstLine;
  };
  // Each case breaks one rule and keeps the other field valid: 0 and 150 cm fail on distance, a
  // space and an empty text fail on name. The messages give metres, so 20.5 is printed as 0.205.
  const Case cases[] = {
      {0, "Tracker0", "Could not create new configuration with parameters 0 and 'Tracker0'\n"},
      {150, "Tracker0", "Could not create new configuration with parameters 1.5 and 'Tracker0'\n"},
      {20.5, "Tracker 0", "Could not create new configuration with parameters 0.205 and 'Tracker 0'\n"},
      {20.5, "", "Could not create new configuration with parameters 0.205 and ''\n"},
  };
  manager->showMainWindow();
  manager->showConfigWindow();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firstLine);
    // Emptied in each turn, so the comparison with an empty list below proves that a rejected
    // entry never reached the controller.
    controller->calls.clear();
    manager->configWindow->distanceInput->value(c.centimetres);
    manager->configWindow->nameInput->value(c.name);
    // Activated by hand, so that finding it inactive afterwards shows that restoring the fields
    // switched it off.
    manager->configWindow->applyButton->activate();
    testing::internal::CaptureStderr();
    manager->applyFromConfigWindow();
    std::string err = testing::internal::GetCapturedStderr();
    // Adding 1 keeps the newline in the first line. Without any newline, npos + 1 wraps to 0 and
    // the empty result fails the comparison.
    EXPECT_EQ(err.substr(0, err.find('\n') + 1), c.firstLine);
    std::string second = err.substr(err.find('\n') + 1);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(second.rfind("Exception details: ", 0), 0u) << second;
    // Longer than the prefix and its newline means that some detail was given, without fixing its
    // wording.
    EXPECT_GT(second.size(), std::string("Exception details: \n").size());
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2);
    // 20.5 and Tracker0 belong to the configuration still in force, which the rejected entry must
    // not have altered.
    EXPECT_DOUBLE_EQ(manager->configWindow->distanceInput->value(), 20.5);
    EXPECT_STREQ(manager->configWindow->nameInput->value(), "Tracker0");
    EXPECT_FALSE(manager->configWindow->applyButton->active());
    EXPECT_EQ(controller->calls, std::vector<std::string>{});
    EXPECT_EQ(controller->config.trackerName, "Tracker0");
  }
}

}  // namespace

TEST_F(GUIManagerTest, TheSearchProblemIsTheStatusFieldsTooltipUntilConnected) {
  manager->showMainWindow();
  Fl_Output* status = manager->mainWindow->statusOutput;
  manager->poll(false);
  EXPECT_EQ(status->tooltip(), nullptr) << "no problem told yet";
  const std::string why =
      "no Wii Remote connected (No Bluetooth interface found); still searching: press 1 and 2 on the remote";
  controller->problem = why;
  manager->poll(false);
  // Fatal on purpose: the next line builds a std::string from the pointer, which must not be null.
  ASSERT_NE(status->tooltip(), nullptr);
  EXPECT_EQ(std::string(status->tooltip()), why);
  EXPECT_STREQ(status->value(), "Trying to connect...") << "the field's text stays";
  // A later problem replaces it; a connection clears it.
  controller->problem = "no Wii Remote connected (No wiimotes found); still searching: press 1 and 2 on the remote";
  manager->poll(false);
  EXPECT_EQ(std::string(status->tooltip()), controller->problem);
  controller->connected = true;
  controller->problem.clear();
  manager->poll(false);
  EXPECT_STREQ(status->value(), "Connected");
  EXPECT_EQ(status->tooltip(), nullptr);
}
