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
// an alert, a file chooser, a timed wait), the display side calls
// TrackingControl::serviceChain when one of the chain's descriptors
// (watchChain) is readable and when the chain's serviceDue has come, so
// that the chain is serviced as the main loop would service it.

#include <chrono>
#include <functional>
#include <vector>

#include "app/StageCode.h"

class LoopWaiter;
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
  // The running chain's descriptors, whose input its next servicing handles
  // (the Wii Remote device's hand-over, the connection's sockets; negative
  // entries stand for none). The controller calls it whenever the set
  // changes: with the chain's once it runs, with none before any of them is
  // closed. The display keeps them for its waits; it runs no window
  // callback here.
  virtual void watchChain(const std::vector<int>& fds) = 0;
  // The main loop's wait at the end of a turn, after poll and the
  // servicing: returns once one of the watched descriptors is readable, the
  // display has input or a timeout of its own to run, or `longest` (until
  // the chain's next servicing by the clock) has passed, whichever is
  // first; sooner when the display's next poll is due. `waiter` is the
  // controller's ppoll wait (app/LoopWaiter.h): a display without a toolkit
  // waits with it; one whose toolkit waits instead tells it how that wait
  // ended (LoopWaiter::count). As inside poll, window callbacks may run
  // inside it, and so may serviceChain (a turn does not service again what
  // was serviced since its previous wait began).
  virtual void waitForWork(LoopWaiter& waiter, std::chrono::microseconds longest) = 0;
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
