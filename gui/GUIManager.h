#pragma once
// The display side of the controller with windows: the program's
// TrackingDisplay when a display is open (without one, main makes the
// HeadlessDisplay, gui/HeadlessDisplay.h). Needs no FLTK header: the windows and the file chooser are held by pointer.
//
// Threading: everything here runs on the program's one thread. Most
// operations end with a toolkit turn, so window callbacks (which call back
// into the controller and this manager) may run inside them.
//
// The main loop's wait is the toolkit's (Fl::wait), which ends for input on
// the chain's descriptors, for X input and for the toolkit's own timeouts.
// While the toolkit runs a loop of its own (menus, alerts, the file
// chooser, the timed waits of showStage and poll) the chain is serviced
// from the descriptors' callbacks and one timeout at the chain's next due
// time (gui/NestedLoopService.h), in GTK's file dialog from a GLib source
// (gui/GlibServiceSource.h).
//
// SIGINT, SIGTERM and SIGHUP end the main loop the way closing the main
// window does (gui/QuitSignals.h).

#include <string>

#include "app/TrackingDisplay.h"
#include "gui/NestedLoopService.h"

class TrackingControl;
class StartupProgress;
class NodvaneConfigGUI;
class NodvaneGUI;
class FileChooser;

class GUIManager : public TrackingDisplay {
 public:
  // Creates the startup, configuration and main windows (none shown) and
  // installs the signal handlers (gui/QuitSignals.h). The display must be
  // open (decideHeadless answered false). Does not take ownership of the
  // controller.
  explicit GUIManager(TrackingControl* controller);

  // --- called by the controller ---
  // Sets theTrackingSystem and theGUIManager, then shows the main window and
  // the startup window.
  void showMainWindow() override;
  // Copies the configuration in force into both windows.
  void refreshConfigDisplays() override;
  // Copies new display values, follows the connection state and processes
  // pending events (waiting up to 0.2 s when `wait`). False once no window is
  // shown or a quit was requested: the main loop ends. Right after
  // waitForWork, which processed the events as it ended, poll(false) leaves
  // the toolkit alone: what it changes is drawn, and what came meanwhile is
  // processed, as the next wait begins.
  bool poll(bool wait) override;
  // Watched with the toolkit (gui/NestedLoopService.h).
  void watchChain(const std::vector<int>& fds) override;
  // Fl::wait for up to `longest`: it ends for input on the chain's
  // descriptors (whose callbacks service the chain there) or the X
  // connection, and for a toolkit timeout that is due (run by the next
  // poll). A wait the toolkit failed (not for a signal) is slept instead, so
  // that the loop never spins.
  void waitForWork(LoopWaiter& waiter, std::chrono::microseconds longest) override;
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

  // The folder the Open and Save dialogs start in: the one the configuration
  // in force came from (gui/SettingsFolder.h, set by the entry point, then
  // by each file opened or saved); empty for the settings folder, which
  // Save makes when missing.
  std::string configFolder;

  // Owned, never deleted while the program runs.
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
  // each timeout or chain descriptor that ends it with no event of the
  // windows, until the time is up; the chain is serviced meanwhile,
  // gui/NestedLoopService.h); true when it returned >= 0 and a window is
  // still shown.
  bool timedWait(double seconds);
  // The folder a dialog starts in: configFolder, else the settings folder;
  // the settings folder is made first for `save` (a folder that could not be made is told in a
  // line, and the dialog chooses its own: empty).
  std::string dialogFolder(bool save);
  // Ends the program the way closing the main window does (announced once).
  void endForQuit();

  NestedLoopService nestedLoops;
  // Set by waitForWork, cleared by poll: nothing ran the toolkit since the
  // wait.
  bool justWaited = false;

  GUIManager(const GUIManager&) = delete;
  GUIManager& operator=(const GUIManager&) = delete;
};

// The one GUI manager and the one controller, set together by showMainWindow;
// never cleared. Window callbacks reach the manager and the controller through
// them.
extern GUIManager* theGUIManager;
extern TrackingControl* theTrackingSystem;
