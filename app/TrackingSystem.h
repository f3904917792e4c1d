#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/LoopWaiter.h"
#include "app/PoseOutputs.h"
#include "app/StageCode.h"
#include "app/TrackingControl.h"
#include "app/TrackingDisplay.h"
#include "config/TrackerConfig.h"

class vrpn_Connection;
class vrpn_WiiMote;
class vrpn_Tracker_Nodvane;
class vrpn_Tracker_Remote;
class vrpn_Analog_Remote;
class vrpn_Analog_Output_Remote;
struct vrpn_TRACKERCB;
struct vrpn_ANALOGCB;

// The application core: owns the configuration in force and the chain of VRPN
// objects (server connection, Wii Remote device, head tracker device, the
// report monitor's three local clients), builds it stage by stage reporting
// stage codes to its display side, tears it down from the back, reapplies
// configurations and runs the main loop. The report monitor lives here too:
// its clients and flags are members below, its display values are the
// TrackingControl members the display side reads.
//
// Threading: everything runs on the program's one thread; nothing is locked.
//
// Re-entrancy: the display side's operations may let the toolkit dispatch events,
// so a window callback can call back into the controller while one of its
// operations is in progress. startTracker, stopTracker, the create and the
// destroy operations arriving that way are deferred: they are queued and run,
// in the order they arrived, as soon as the operation in progress has
// finished (a deferred create operation returns false to its caller).
// applyConfig arriving that way is refused (returns false, nothing changes),
// because its caller needs its result at once. Queries (isRunning,
// isWiimoteConnected, hasCameraSensitivity) and setCameraSensitivity are
// always answered at once; they never delete anything.
//
// The main loop: each turn polls the display side (its result ends the
// loop), then, while the chain is running, calls mainloop on the Wii Remote
// device, the head tracker device and the connection (no time-out), and
// ends with the display side's wait (TrackingDisplay::waitForWork), which
// the Wii Remote device's hand-over, a ready socket of the connection (the
// descriptors the display is told of with watchChain whenever the running
// chain changes) or a display event cuts short. The wait lasts no longer
// than until the head tracker device's next report by its interval is due
// (serviceDue), nor than longestWait; the display side may end it sooner
// for a poll of its own (50 ms without windows). Nothing else on this
// thread runs by the clock. Wherever the display side calls serviceChain
// (a toolkit loop of its own, the toolkit's dispatch in poll or in the
// wait), it runs the same three mainloops, in the same order, at once; a
// turn leaves its own servicing out when that happened since the previous
// turn's wait began. It never runs inside the servicing itself.
class TrackingSystem : public TrackingControl {
 public:
  // The default configuration, an empty chain, and the display side made by
  // `makeDisplay` given this controller (the program's makes the GUIManager
  // or, without windows, the HeadlessDisplay).
  // Every tracker device the controller creates gets `outputs` (smoothing,
  // the opentrack output; none by default), which it keeps for its life.
  explicit TrackingSystem(TrackingDisplay::Factory makeDisplay, PoseOutputs outputs = PoseOutputs());
  // destroyAll: clients, head tracker device, Wii Remote device, connection.
  // Does not delete the display side, which lives until the process ends.
  // The pose outputs go after the chain, so they outlive every device.
  ~TrackingSystem() override;

  // Shows the windows, tries the configuration file (configFileName),
  // starts the chain, then turns the main loop until the display side's
  // poll(false) returns false.
  void run();
  // One turn of the main loop; false (before servicing anything) when the
  // display side's poll ended the loop.
  bool turn();
  void serviceChain() override;

  void startTracker() override;
  void stopTracker() override;
  // false when the chain was running and rebuilding it failed (or when called
  // while another controller operation is in progress; see above).
  bool applyConfig(const TrackerConfig& newConfig) override;
  // true when the configuration file (configFileName) was read and taken.
  // A file that could not be read is told in a line saying why (missing,
  // permission denied, not a regular file), except a missing default file;
  // one that could not be parsed in two lines with the reader's error.
  bool loadDefaultConfig();

  bool createServerConnection();
  bool createWiimote();
  bool createTracker();
  bool createClients();

  void destroyClients() override;
  void destroyTracker() override;
  void destroyWiimote() override;
  void destroyAll() override;

  // connection, wiimote, tracker and trackerClient all exist.
  bool isRunning() const override;
  // The Wii Remote device exists and holds a connection to a Wii Remote;
  // otherwise empties batteryText and returns false.
  bool isWiimoteConnected() override;
  // The Wii Remote device's search problem (vrpn_WiiMote::searchProblem).
  std::string wiimoteProblem() const override;
  std::string stageProblem() const override;
  // The model of the pose outputs given to the constructor.
  const PointModel& pointModel() const override;
  bool hasCameraSensitivity() const override;
  // Asks the Wii Remote device for analog-output channel 1 = level, reliably;
  // the request reaches the device during the call. Sends nothing while no
  // analog-output client exists or the channel is not available.
  void setCameraSensitivity(int level) override;

  // Report monitor handlers, registered with the clients; userdata is the
  // controller. Run inside the sending device's mainloop.
  static void handleTrackerReport(void* userdata, const vrpn_TRACKERCB report);
  static void handleAnalogReport(void* userdata, const vrpn_ANALOGCB report);
  // The tracker report handler's work: counts the report and, with every
  // reportsPerRateUpdate-th, recomputes the rate and the pose texts.
  void monitorTrackerReport(const vrpn_TRACKERCB& report);
  // Refreshes batteryText from level (a fraction of full) once per rate update.
  void updateBatteryText(double level);
  // The analog report handler's other work: takes the report's spot slots
  // as the camera's display values (spots) and labels them (spotPoints),
  // counting a camera update.
  void monitorSpots(const vrpn_ANALOGCB& report);

  // --- members, in this order (config and the display values displayChanged,
  // positionText, orientationText, reportRate and batteryText are
  // TrackingControl's) ---
  vrpn_Connection* connection = nullptr;                    // stage 1, owned
  vrpn_WiiMote* wiimote = nullptr;                          // stage 2, owned
  vrpn_Tracker_Nodvane* tracker = nullptr;                  // stage 3, owned
  vrpn_Tracker_Remote* trackerClient = nullptr;             // stage 4, owned
  vrpn_Analog_Remote* analogClient = nullptr;               // stage 4, owned
  vrpn_Analog_Output_Remote* analogOutputClient = nullptr;  // stage 4, owned
  TrackingDisplay* gui = nullptr;                           // the display side, not deleted
  bool batteryRefreshWanted = false;
  bool cameraSensitivityAvailable = false;
  // The report monitor's averaging state, which survives stopping,
  // restarting and reconfiguring the chain: whether no tracker report has
  // arrived yet, the reports since the last rate update and that update's
  // time (vrpn_gettimeofday's seconds and microseconds). Touched only by
  // monitorTrackerReport.
  bool firstReport = true;
  std::int32_t reportCount = 0;
  struct {
    std::int32_t sec;
    std::int32_t usec;
  } lastRateUpdate = {0, 0};

  // Ours, set by the entry point before run (nodvane --port, --config): the
  // port the server connection serves (its name is ":<port>"), and the
  // configuration file that run reads and its messages name. That this file
  // does not exist is only worth a line of its own when it is not the
  // default file (whose absence is a first run).
  static constexpr const char* defaultConfigFileName = "default.nodvaneconfig";
  int serverPort = 3883;
  std::string configFileName = defaultConfigFileName;
  // From the constructor (nodvane --smooth, --opentrack): attached to each
  // tracker device by createTracker.
  const PoseOutputs poseOutputs;

  // The longest wait of a turn, a bound of the controller's own besides the
  // head tracker's schedule and the display's (1 s; a test lengthens it to
  // tell a wait that work ended from one that ran out), and how the waits
  // ended (the display side's, told to the waiter or made with it).
  std::chrono::microseconds longestWait{std::chrono::seconds(1)};
  const LoopWaiter& waiter() const { return loopWaiter; }

 private:
  using Clock = std::chrono::steady_clock;
  // The three mainloops, in the main loop's order; then serviceDue.
  void serviceOnce();
  void waitForWork();
  // Until the chain is next due by the clock (longestWait at most).
  std::chrono::microseconds untilDue() const;
  // spotPoints from spots and the latest tracker report's pose
  // (app/SpotLabeller.h); none before a report.
  void labelSpots();
  // Tells the display side the running chain's descriptors when they
  // changed (none while it is not running) and sets serviceDue; called
  // where the chain starts or stops running, before anything is deleted.
  void followChain();

  // Calls the display side with callbacks into this controller marked as
  // arriving during an operation.
  template <typename F>
  void guiCall(F&& call);
  // Shows code; a failed stage's code comes with the reason its creation
  // wrote (stageProblem).
  void stage(StageCode code, std::string problem = std::string());
  // Runs body as a public operation; when the outermost one ends, runs what
  // GUI callbacks asked for meanwhile.
  template <typename F>
  void operation(F&& body);
  // Runs op now, or queues it when called from inside a display call made
  // by an operation in progress. Returns true when it ran now.
  bool runOrDefer(std::function<void()> op);
  void runDeferred();

  int guiCallDepth = 0;    // > 0 while inside a display call of an operation
  int operationDepth = 0;  // > 0 while a public operation runs
  bool draining = false;   // runDeferred is emptying the queue
  std::deque<std::function<void()>> deferred;

  bool servicing = false;          // inside serviceOnce
  bool servicedSinceWait = false;  // serviceOnce ran since the last wait began
  LoopWaiter loopWaiter;
  std::vector<int> watchedFds;     // what the display side was last told
  std::string failedStageProblem;  // stageProblem's answer
};
