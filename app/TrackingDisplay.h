#pragma once
// The display side as the controller sees it: what TrackingSystem tells it
// while it builds, stops and reconfigures the chain, and the poll that is the
// main loop's condition. The program's display side is the GUIManager
// (gui/GUIManager.h) with windows, the HeadlessDisplay (gui/HeadlessDisplay.h)
// without; controller tests give a recording one
// (tests/support/RecordingDisplay.h).
//
// Threading: called on the program's one thread. An implementation may let
// window callbacks run inside any of these calls, and they may call back into
// the controller (TrackingSystem defers or refuses such calls; see
// app/TrackingSystem.h). Whenever the toolkit runs a loop of its own (a menu,
// an alert, a file chooser, a timed wait), the display side keeps calling
// TrackingControl::serviceChain at least once a millisecond.

#include <chrono>
#include <functional>
#include <vector>

#include "app/StageCode.h"

class TrackingControl;

class TrackingDisplay {
 public:
  // Makes the display side of `controller`; the controller's constructor
  // calls it once, after its configuration and chain pointers are set. The
  // display is never deleted: it lives until the process ends. Returns a
  // display, never null.
  using Factory = std::function<TrackingDisplay*(TrackingControl* controller)>;

  virtual ~TrackingDisplay() = default;

  // First step of run: shows the windows.
  virtual void showMainWindow() = 0;
  // Shows the controller's configuration in force.
  virtual void refreshConfigDisplays() = 0;
  // Brings the displays up to date and processes pending events (waiting up
  // to 0.2 s when `wait`). False ends the main loop.
  virtual bool poll(bool wait) = 0;
  // What the main loop's wait at the end of a turn must not sleep through:
  // appends the descriptors whose input the next poll handles (the display
  // connection's; none without a display), and lowers `longest` to the time
  // by which the next poll is due (the toolkit runs its timeouts in poll).
  // Called once per turn, after poll and the servicing.
  virtual void prepareWait(std::vector<int>& fds, std::chrono::microseconds& longest) const = 0;
  // One step of building the chain (app/StageCode.h). The controller
  // ignores the result.
  virtual bool showStage(StageCode code) = 0;
  // Before starting, stopping or reapplying.
  virtual void pleaseWait() = 0;
  // The whole chain is up.
  virtual void trackerStarted() = 0;
  // The chain was stopped, or a configuration was taken while not running.
  virtual void trackerStopped() = 0;
};
