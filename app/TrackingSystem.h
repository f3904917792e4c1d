#pragma once
#include <deque>
#include <functional>
#include <string>

#include "config/TrackerConfig.h"

class vrpn_Connection;
class vrpn_WiiMote;
class vrpn_Tracker_Nodvane;
class vrpn_Tracker_Remote;
class vrpn_Analog_Remote;
class vrpn_Analog_Output_Remote;
class GUIManager;
struct vrpn_TRACKERCB;
struct vrpn_ANALOGCB;

// The application core: owns the configuration in force and the chain of VRPN
// objects (server connection, Wii Remote device, head tracker device, the
// report monitor's three local clients), builds it stage by stage reporting
// stage codes to the GUIManager, tears it down from the back, reapplies
// configurations and runs the main loop. The report monitor lives here too:
// its clients, flags and display values are members below.
//
// Threading: everything runs on the program's one thread; nothing is locked.
//
// Re-entrancy: the GUIManager's operations let the toolkit dispatch events,
// so a window callback can call back into the controller while one of its
// operations is in progress. startTracker, stopTracker, the create and the
// destroy operations arriving that way are deferred: they are queued and run,
// in the order they arrived, as soon as the operation in progress has
// finished (a deferred create operation returns false to its caller).
// applyConfig arriving that way is refused (returns false, nothing changes),
// because its caller needs its result at once. Queries (isRunning,
// isWiimoteConnected, hasCameraSensitivity) and setCameraSensitivity are
// always answered at once; they never delete anything.
class TrackingSystem {
 public:
  TrackingSystem();
  // destroyAll: clients, head tracker device, Wii Remote device, connection.
  // Does not delete the GUIManager, which lives until the process ends.
  ~TrackingSystem();
  TrackingSystem(const TrackingSystem&) = delete;
  TrackingSystem& operator=(const TrackingSystem&) = delete;

  // Shows the windows, tries "default.nodvaneconfig", starts the chain, then
  // turns the main loop until the GUIManager's poll(false) returns false.
  void run();

  void startTracker();
  void stopTracker();
  // false when the chain was running and rebuilding it failed (or when called
  // while another controller operation is in progress; see above).
  bool applyConfig(const TrackerConfig& newConfig);
  // true when "default.nodvaneconfig" was read and taken.
  bool loadDefaultConfig();

  bool createServerConnection();
  bool createWiimote();
  bool createTracker();
  bool createClients();

  void destroyClients();
  void destroyTracker();
  void destroyWiimote();
  void destroyAll();

  // connection, wiimote, tracker and trackerClient all exist.
  bool isRunning() const;
  // The Wii Remote device exists and holds a connection to a Wii Remote;
  // otherwise empties batteryText and returns false.
  bool isWiimoteConnected();
  bool hasCameraSensitivity() const;
  // Asks the Wii Remote device for analog-output channel 1 = level, reliably;
  // the request reaches the device during the call. Sends nothing while no
  // analog-output client exists or the channel is not available.
  void setCameraSensitivity(int level);

  // Report monitor handlers, registered with the clients; userdata is the
  // controller. Run inside the sending device's mainloop.
  static void handleTrackerReport(void* userdata, const vrpn_TRACKERCB report);
  static void handleAnalogReport(void* userdata, const vrpn_ANALOGCB report);
  // Refreshes batteryText from level (a fraction of full) once per rate update.
  void updateBatteryText(double level);

  // --- members, in this order ---
  TrackerConfig config;                                   // the configuration in force
  vrpn_Connection* connection = nullptr;                  // stage 1, owned
  vrpn_WiiMote* wiimote = nullptr;                        // stage 2, owned
  vrpn_Tracker_Nodvane* tracker = nullptr;                // stage 3, owned
  vrpn_Tracker_Remote* trackerClient = nullptr;           // stage 4, owned
  vrpn_Analog_Remote* analogClient = nullptr;             // stage 4, owned
  vrpn_Analog_Output_Remote* analogOutputClient = nullptr;// stage 4, owned
  GUIManager* gui = nullptr;                              // the display side, not deleted

  // Display values: the GUIManager copies them when displayChanged is set,
  // and clears displayChanged.
  bool displayChanged = true;
  std::string positionText = "Report not yet received.";
  std::string orientationText = "Report not yet received.";
  float reportRate = 0.0f;
  bool batteryRefreshWanted = false;
  std::string batteryText;
  bool cameraSensitivityAvailable = false;

 private:
  // Calls the GUIManager with callbacks into this controller marked as
  // arriving during an operation.
  template <typename F>
  void guiCall(F&& call);
  void stage(unsigned int code);
  // Runs body as a public operation; when the outermost one ends, runs what
  // GUI callbacks asked for meanwhile.
  template <typename F>
  void operation(F&& body);
  // Runs op now, or queues it when called from inside a GUIManager call made
  // by an operation in progress. Returns true when it ran now.
  bool runOrDefer(std::function<void()> op);
  void runDeferred();

  int guiCallDepth = 0;        // > 0 while inside a GUIManager call of an operation
  int operationDepth = 0;      // > 0 while a public operation runs
  bool draining = false;       // runDeferred is emptying the queue
  std::deque<std::function<void()>> deferred;
};

// The one controller, for the windows' plain callbacks. Set (together with
// theGUIManager) by the GUIManager's showMainWindow; never cleared.
extern TrackingSystem* theTrackingSystem;
