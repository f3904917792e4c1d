#pragma once
// The display side of the controller: the program's TrackingDisplay. Needs no
// FLTK header: the windows and the file chooser are held by pointer.
//
// Threading: everything here runs on the program's one thread. Most
// operations end with a toolkit turn, so window callbacks (which call back
// into the controller and this manager) may run inside them.
//
// While the toolkit runs a loop of its own (menus, alerts, the file
// chooser, the timed waits of showStage and poll) the chain is serviced
// from a toolkit timeout (gui/NestedLoopService.h, gui/GlibServiceSource.h).
//
// Headless mode: when no display can be opened, or NODVANE_HEADLESS=1 is set,
// or the program was asked to (gui/decideHeadless.h), the manager creates no
// window; stages, start/stop notices and changes of the Wii Remote
// connection are written as single lines on standard error and poll() goes
// on until SIGINT, SIGTERM or SIGHUP arrives. A failed stage there ends the program
// with exit status 1, or is reset after the retry interval when one was
// given (gui/StageFailurePolicy.h).
// In both modes those signals end the main loop the way closing the main
// window does (gui/QuitSignals.h).

#include <optional>

#include "app/TrackingDisplay.h"
#include "gui/StageFailurePolicy.h"

class TrackingControl;
class StartupProgress;
class NodvaneConfigGUI;
class NodvaneGUI;
class FileChooser;

class GUIManager : public TrackingDisplay {
 public:
  // Creates the startup, configuration and main windows (none shown) unless
  // headless, installs the signal handlers (gui/QuitSignals.h) and selects the look
  // scheme. Does not take ownership of the controller. `headlessWanted`:
  // headless whatever the display (nodvane --headless); `retrySeconds`:
  // headless, reset a failed stage after this many seconds instead of ending
  // the program.
  explicit GUIManager(TrackingControl* controller, bool headlessWanted = false,
                      std::optional<double> retrySeconds = std::nullopt);

  // --- called by the controller ---
  // Sets theTrackingSystem and theGUIManager, then shows the main window and
  // the startup window.
  void showMainWindow() override;
  // Copies the configuration in force into both windows.
  void refreshConfigDisplays() override;
  // Copies new display values, follows the connection state and processes
  // pending events (waiting up to 0.2 s when `wait`). False once no window is
  // shown (or, headless, once a quit was requested or a stage failed without
  // a retry): the main loop ends. Headless, a retry that is due runs here.
  bool poll(bool wait) override;
  // Windowed: the X connection's descriptor, and a poll due within 1 ms
  // (the toolkit's timeouts, which run in poll, are as punctual as they
  // were with the loop's fixed 1 ms sleep). Headless: no descriptor, and a
  // poll due within 50 ms (a quit request that a signal to another thread
  // made).
  void prepareWait(std::vector<int>& fds, std::chrono::microseconds& longest) const override;
  // Shows one step of building the chain (stage codes 0..13) in the startup
  // window. Result: the outcome of the 0.2 s wait that ends it.
  bool showStage(StageCode code) override;
  void pleaseWait() override;
  void trackerStarted() override;
  void trackerStopped() override;

  // --- called by the windows ---
  void showConfigWindow();
  void applyFromConfigWindow();
  void openConfig();
  void saveConfig();
  void setProgressRanges();

  // True when the manager runs without windows.
  bool isHeadless() const { return headless; }
  // The program's exit status once the main loop has ended: 1 when it ended
  // because a stage failed without windows (and without a retry), else 0.
  int exitStatus() const { return failurePolicy.exitStatus(); }

  // Owned, never deleted while the program runs; null when headless.
  StartupProgress* startupWindow;
  NodvaneConfigGUI* configWindow;
  NodvaneGUI* mainWindow;
  // Owned, may be null: null until the first open or save; each open or save
  // replaces it, and it stays after the dialog closed.
  FileChooser* fileChooser;
  // Not owned.
  TrackingControl* controller;
  // The Wii Remote connection state last shown; changed only by poll().
  bool lastConnected;
  // Seconds after a complete start until the startup window closes itself
  // (3; tests shorten it).
  double startupCloseDelay;

 private:
  // Fl::flush then Fl::check; result unused.
  void toolkitTurn();
  // Lets the toolkit wait up to `seconds` for events (Fl::wait, again after
  // each timeout that ends it with no event, until the time is up; the
  // chain is serviced meanwhile, gui/NestedLoopService.h); true when it
  // returned >= 0 and a window is still shown (headless: while no quit was
  // requested).
  bool timedWait(double seconds);
  // Ends the program the way closing the main window does (announced once).
  void endForQuit();

  bool headless;
  StageFailurePolicy failurePolicy;

  GUIManager(const GUIManager&) = delete;
  GUIManager& operator=(const GUIManager&) = delete;
};

// The one GUI manager and the one controller, set together by showMainWindow;
// never cleared. Window callbacks reach the manager and the controller through
// them.
extern GUIManager* theGUIManager;
extern TrackingControl* theTrackingSystem;
