#pragma once
// The controller as the display side sees it: the configuration in force and
// the report monitor's display values, which the display reads, and the
// operations that the display and its windows call. TrackingSystem (app/TrackingSystem.h) is the program's
// controller; window tests give a fake one (tests/support/FakeController.h).
//
// Threading: everything here is used on the program's one thread.

#include <array>
#include <chrono>
#include <string>

#include "base/PointModel.h"
#include "base/WiiMoteChannels.h"
#include "config/TrackerConfig.h"

class TrackingControl {
 public:
  // The report monitor recomputes the rate and the pose texts with every
  // reportsPerRateUpdate-th tracker report since the last update.
  static constexpr int reportsPerRateUpdate = 30;

  virtual ~TrackingControl() = default;
  TrackingControl(const TrackingControl&) = delete;
  TrackingControl& operator=(const TrackingControl&) = delete;

  virtual void startTracker() = 0;
  virtual void stopTracker() = 0;
  // false when the chain was running and rebuilding it failed, or when the
  // configuration could not be taken now; `newConfig` is in force otherwise,
  // and after a failed rebuild too.
  virtual bool applyConfig(const TrackerConfig& newConfig) = 0;

  // The startup window's Reset buttons: each deletes its stage and the later
  // ones.
  virtual void destroyClients() = 0;
  virtual void destroyTracker() = 0;
  virtual void destroyWiimote() = 0;
  virtual void destroyAll() = 0;

  // The connection, the Wii Remote device, the head tracker device and the
  // tracker client all exist.
  virtual bool isRunning() const = 0;
  // A Wii Remote is connected; otherwise empties batteryText and returns false.
  virtual bool isWiimoteConnected() = 0;
  // Why no Wii Remote is connected yet: the search's last problem line as
  // written on standard error (without its "vrpn_WiiMote: " prefix); empty
  // while one is connected, while the Wii Remote device does not exist, or
  // when the search told of none.
  virtual std::string wiimoteProblem() const = 0;
  // Why the stage just shown as failed failed: the last line its creation
  // wrote on standard error (e.g. that the port is taken by another
  // program); empty when it wrote none, and while the stage shown last is no
  // failed one. The display side asks for it in showStage.
  virtual std::string stageProblem() const = 0;
  // The points the user wears (nodvane --model): the two-LED model, or a
  // rigid one whose pose the tracker reports in the head frame (x to the
  // user's right, y up, z away from the camera; tracking/SpotCamera.h).
  // Fixed for the controller's life.
  virtual const PointModel& pointModel() const = 0;
  virtual bool hasCameraSensitivity() const = 0;
  // Asks the Wii Remote for camera sensitivity `level`, when it can be set.
  virtual void setCameraSensitivity(int level) = 0;

  // Services the running chain once, now, as a turn of the main loop does
  // (the Wii Remote device's, the head tracker device's and the
  // connection's mainloop, in that order); a turn leaves its own servicing
  // out when this ran since the previous turn's wait began (whatever is
  // left makes the next wait end at once). The display side calls it when
  // one of the chain's descriptors is readable or serviceDue has come: in
  // the toolkit's own loops (menu tracking, alerts, file choosers, timed
  // waits), during which the main loop does not turn, and in the main
  // loop's own poll and wait. It does nothing while the chain is not
  // running or is being serviced already; otherwise it always services, so
  // that the descriptor it was called for is taken and cannot keep a
  // toolkit loop waking at once. It is no controller operation: it creates,
  // deletes and defers nothing, and no window callback runs inside it.
  virtual void serviceChain() = 0;

  // When the running chain is next due to be serviced by the clock (the
  // head tracker device's next report by its interval, at the latest the
  // controller's longest wait), as its last servicing left it; the
  // time_point's maximum while the chain is not running. Set by the
  // controller. The display side keeps a toolkit timeout at it while the
  // toolkit runs a loop of its own.
  std::chrono::steady_clock::time_point serviceDue = std::chrono::steady_clock::time_point::max();

  // The configuration in force.
  TrackerConfig config;

  // Whether the display values below changed since the display last showed
  // them (true for a new controller); an update of batteryText alone is no
  // change. The display copies the values when there is a change, then
  // calls displayShown.
  bool hasDisplayChange() const { return displayChanged; }
  void displayShown() { displayChanged = false; }

  // Display values, set by the controller.
  std::string positionText = "Report not yet received.";
  std::string orientationText = "Report not yet received.";
  float reportRate = 0.0f;  // tracker reports per second
  std::string batteryText;

  // The camera's display values, for the views that show what the Wii Remote
  // sees. They are no part of hasDisplayChange: a view that shows them reads
  // them when it draws and compares cameraUpdates with the count it drew.
  //
  // spots: the latest analog report's four spot slots (base/WiiMoteChannels.h),
  // in slot order; x and y in camera pixels, size as reported. A slot that
  // the report left empty (-1, -1, -1) or did not carry has size -1. The
  // values are the device's as they came: a reader checks them against the
  // camera's 1024 x 768 before it draws.
  struct CameraSpot {
    double x = -1.0;
    double y = -1.0;
    double size = -1.0;
    bool present() const { return size >= 0.0 && x >= 0.0 && y >= 0.0; }
  };
  std::array<CameraSpot, nodvane::kWiiMoteSpotSlots> spots;
  // The latest tracker report's pose, as the head tracker device reports it
  // (position in metres, orientation as a quaternion x, y, z, w);
  // poseReported is false until a report arrives and after the chain is
  // stopped.
  std::array<double, 3> headPosition = {0.0, 0.0, 0.0};
  std::array<double, 4> headOrientation = {0.0, 0.0, 0.0, 1.0};
  bool poseReported = false;
  // With a rigid model: the model point each spot slot shows (an index of
  // pointModel(), -1 for none), from the latest tracker report's pose: each
  // model point projected onto the camera's grid (SpotCamera::project) is
  // matched to the present spot nearest to it, the closest pair first,
  // within spotMatchRadius grid units; a spot that none is that near to is
  // not the model's. All -1 with the two-LED model and without a pose.
  static constexpr double spotMatchRadius = 20.0;
  std::array<int, nodvane::kWiiMoteSpotSlots> spotPoints = {-1, -1, -1, -1};
  // With a rigid model: that pose's yaw, pitch and roll in degrees, as
  // opentrack takes them (opentrack/OpentrackAxes.h: turning right, looking
  // up, rolling right positive); zero otherwise.
  std::array<double, 3> headAngles = {0.0, 0.0, 0.0};
  // Counts the changes of spots, headPosition, headOrientation,
  // poseReported, spotPoints and headAngles (wrapping).
  unsigned cameraUpdates = 0;

 protected:
  explicit TrackingControl(const TrackerConfig& initial) : config(initial) {}

  // Set by the controller with every change of the display values but one of
  // batteryText alone; cleared by displayShown.
  bool displayChanged = true;
};
