// The display side without windows: its lines on standard error, the
// failure policy of a stage and the quit signals, driving the fake
// controller.
#include "gui/HeadlessDisplay.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/StageCode.h"
#include "gui/QuitSignals.h"
#include "gui/decideHeadless.h"
#include "tests/support/FakeController.h"

namespace {

TEST(HeadlessDisplay, WritesStagesNoticesAndConnectionChangesAsLines) {
  setenv("NODVANE_HEADLESS", "1", 1);
  clearQuitRequest();
  FakeController controller;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(decideHeadless());
  HeadlessDisplay display(&controller);
  display.showMainWindow();
  for (unsigned code : {0u, 1u, 3u, 4u, 7u}) display.showStage(StageCode(code));
  display.trackerStarted();
  EXPECT_TRUE(display.poll(false));
  controller.connected = true;
  EXPECT_TRUE(display.poll(false));
  EXPECT_TRUE(display.poll(false));
  controller.connected = false;
  EXPECT_TRUE(display.poll(false));
  display.trackerStopped();
  raise(SIGTERM);
  EXPECT_FALSE(display.poll(false));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "NODVANE_HEADLESS=1: running without windows; SIGINT or SIGTERM ends the program\n"
            "Starting Tracking System...\n"
            "VRPN Server Connection: Creating server connection...\n"
            "VRPN Server Connection: Running\n"
            "Wiimote Device: Connecting to Wiimote...\n"
            "Wiimote Device: Running\n"
            "Tracker started\n"
            "Wii Remote Status: Connected\n"
            "Wii Remote Status: Trying to connect...\n"
            "Tracker stopped\n"
            "SIGTERM received: ending the program\n");
  // Headless, the camera gets the slider's starting level as in the window.
  EXPECT_EQ(controller.sensitivities, (std::vector<int>{3, 3}));
  unsetenv("NODVANE_HEADLESS");
  clearQuitRequest();
}

// Without windows nobody can press Reset: a failed stage ends the main loop
// with exit status 1, or, with a retry interval, is reset as its button
// would reset it.
TEST(HeadlessDisplay, AFailedStageEndsTheProgramOrIsResetAfterTheRetryInterval) {
  clearQuitRequest();
  {
    FakeController controller;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(decideHeadless(true));
    HeadlessDisplay display(&controller);
    display.showMainWindow();
    for (unsigned code : {0u, 1u, 3u, 4u, 7u, 8u, 10u, 11u, 13u}) display.showStage(StageCode(code));
    EXPECT_TRUE(display.poll(false));
    EXPECT_EQ(display.exitStatus(), 0);
    display.showStage(StageCode(1));
    display.showStage(StageCode(2));
    EXPECT_FALSE(display.poll(false));
    EXPECT_FALSE(display.poll(false));
    EXPECT_EQ(display.exitStatus(), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("--headless: running without windows; SIGINT or SIGTERM ends the program\n", 0), 0u) << err;
    const std::string ending =
        "VRPN Server Connection: Could not create server connection\n"
        "VRPN Server Connection failed: ending the program with exit status 1 "
        "(nodvane --retry SECONDS would reset it instead)\n";
    EXPECT_EQ(err.substr(err.size() - ending.size()), ending) << err;
    EXPECT_EQ(controller.count("startTracker"), 0);
  }
  {
    // An interval that cannot pass during the test: nothing is reset yet.
    FakeController controller;
    testing::internal::CaptureStderr();
    HeadlessDisplay display(&controller, 3600.0);
    display.showMainWindow();
    display.showStage(StageCode(9));
    EXPECT_TRUE(display.poll(false));
    EXPECT_TRUE(display.poll(false));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Tracker Device: Could not allocate tracker device\n"
                       "Tracker Device failed: resetting it in 3600 s (--retry)\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(controller.count("destroyTracker"), 0);
    EXPECT_EQ(controller.count("startTracker"), 0);
    EXPECT_EQ(display.exitStatus(), 0);
  }
  {
    FakeController controller;
    testing::internal::CaptureStderr();
    HeadlessDisplay display(&controller, 0.01);
    display.showMainWindow();
    display.showStage(StageCode(5));
    controller.calls.clear();
    for (int turn = 0; turn < 10000 && controller.count("startTracker") == 0; ++turn) {
      EXPECT_TRUE(display.poll(false));
      usleep(1000);
    }
    testing::internal::GetCapturedStderr();
    // The Wii Remote stage's Reset: its stage and the later ones, then a start; once.
    std::vector<std::string> resets;
    for (const std::string& call : controller.calls)
      if (call != "isWiimoteConnected") resets.push_back(call);
    EXPECT_EQ(resets, (std::vector<std::string>{"destroyWiimote", "startTracker"}));
    for (int turn = 0; turn < 20; ++turn) display.poll(false);
    EXPECT_EQ(controller.count("startTracker"), 1);
    EXPECT_EQ(display.exitStatus(), 0);
  }
}

TEST(HeadlessDisplaySignals, ASecondTerminationSignalEndsTheProcessAtOnce) {
  // The first asks for an orderly end; a second one (a teardown that hangs)
  // takes the signal's default action.
  EXPECT_EXIT(
      {
        setenv("NODVANE_HEADLESS", "1", 1);
        FakeController controller;
        HeadlessDisplay display(&controller);
        raise(SIGTERM);
        if (!quitRequested()) std::_Exit(3);
        raise(SIGTERM);
        std::_Exit(0);
      },
      testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
