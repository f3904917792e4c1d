#pragma once
// The display side without windows: the program's TrackingDisplay when no
// display can be opened, or NODVANE_HEADLESS=1 is set, or the program was
// asked to (gui/decideHeadless.h; main chooses once). It creates no window and
// needs no toolkit: stages, start/stop notices, the configuration in force
// and changes of the Wii Remote connection are written as single lines on
// standard error, and poll() goes on until SIGINT, SIGTERM or SIGHUP arrives
// (gui/QuitSignals.h). A failed stage ends the program with exit status 1,
// or is reset after the retry interval when one was given
// (gui/StageFailurePolicy.h).
//
// Threading: everything here runs on the program's one thread; no window
// callback runs inside any of its calls.

#include <optional>
#include <vector>

#include "app/TrackingDisplay.h"
#include "gui/StageFailurePolicy.h"

class TrackingControl;

class HeadlessDisplay : public TrackingDisplay {
 public:
  // Installs the signal handlers (gui/QuitSignals.h). Does not take ownership
  // of the controller. `retrySeconds`: reset a failed stage after this many
  // seconds instead of ending the program.
  explicit HeadlessDisplay(TrackingControl* controller, std::optional<double> retrySeconds = std::nullopt);

  // Nothing to show.
  void showMainWindow() override;
  // "Configuration in force: tracker name '<name>', LED distance <cm> cm".
  void refreshConfigDisplays() override;
  // Writes a change of the Wii Remote connection (and, once connected, sends
  // the camera sensitivity the main window's slider starts at), runs a retry
  // that is due, and waits up to 0.2 s when `wait` unless a quit is
  // requested. False once a quit was requested (announced once) or a stage
  // failed without a retry: the main loop ends.
  bool poll(bool wait) override;
  // Kept for the wait.
  void watchChain(const std::vector<int>& fds) override;
  // The waiter's ppoll on the chain's descriptors, up to `longest` and no
  // longer than 50 ms, by when the next poll is due (a quit request that a
  // signal to another thread made).
  void waitForWork(LoopWaiter& waiter, std::chrono::microseconds longest) override;
  // Writes the stage as "<group title>: <label>" ("Starting Tracking
  // System..." for StartFromEmpty), and for a failed stage the line of the
  // failure policy. Result: false when a quit was requested.
  bool showStage(StageCode code) override;
  // Nothing to show.
  void pleaseWait() override;
  // "Tracker started", then the camera sensitivity as after a connection.
  void trackerStarted() override;
  // "Tracker stopped".
  void trackerStopped() override;

  // The program's exit status once the main loop has ended: 1 when it ended
  // because a stage failed (and no retry was asked for), else 0.
  int exitStatus() const { return failurePolicy.exitStatus(); }

 private:
  // Sleeps in steps of 10 ms up to `seconds`, ending early for a quit
  // request; true while none was made.
  bool timedWait(double seconds);

  TrackingControl* controller;  // not owned
  // The Wii Remote connection state last written; changed only by poll().
  bool lastConnected = false;
  StageFailurePolicy failurePolicy;
  std::vector<int> chainFds;  // watchChain's

  HeadlessDisplay(const HeadlessDisplay&) = delete;
  HeadlessDisplay& operator=(const HeadlessDisplay&) = delete;
};
