#pragma once
#include <sys/time.h>

#include <Eigen/Geometry>
#include <optional>
#include <vector>

#include "base/PointModel.h"
#include "tracking/ModelPoseSolver.h"
#include "tracking/OneEuroParameters.h"
#include "tracking/Pose.h"
#include "tracking/PoseSink.h"
#include "tracking/PoseSmoother.h"
#include "vrpn_Analog.h"
#include "vrpn_Connection.h"
#include "vrpn_Tracker.h"

// The head tracker device: a one-sensor VRPN tracker server that listens to the
// Wii Remote device's analog channels (battery, accelerometer, four IR spots),
// computes the head pose from two spots, tilt-corrects its orientation with the
// accelerometer, and sends "vrpn_Tracker Pos_Quat" reports stamped with the
// time of the latest analog report.
//
// Reports are due at the first mainloop after an analog report, after a new
// client connection, after a reset of the pose state, and whenever
// report_interval has elapsed since the last report (equality and a clock that
// stepped backwards count as due).
//
// New poses. A pose is new when it is computed from an analog report that
// carried spot 0 (a sample of the camera), at the refresh before the report
// it makes due; reports due by the interval, a new client or a reset, and
// refreshes that only repeat the last spots, carry no new pose. Smoothing
// (off by default; setSmoothing) passes each new pose through a PoseSmoother
// stepped by the analog reports' stamps, and every report then carries the
// last smoothed pose; with it off every report is the pose formulas' result
// exactly. Every pose sink (addPoseSink; tracking/PoseSink.h) gets each new
// pose as reported, smoothed or not, with its stamp.
//
// Sources. A source on the device's own connection ("*Name") is heard during
// its device's own report (local delivery); mainloop does not run that
// analog client (nor, through it, the connection: the connection's owner
// runs it, after this device, so that each client gets the source's report
// and this device's in one send). A source on another connection is heard
// during mainloop, which runs its analog client.
//
// Point models (setPointModel). The two-LED model (the default) is the
// two-spot pose above, in the camera frame (Pose::Frame::Camera). A rigid
// model of three or four points takes every slot of each analog report that
// carries the four spot slots (a slot may be empty between two present ones)
// as one camera frame for a ModelPoseSolver, once per report. A frame that
// gives a pose is a new pose, in the head frame (Pose::Frame::Head,
// tracking/SpotCamera.h), and so is every report and what the sinks get;
// the tilt correction turns its whole orientation: the averaged gravity
// reading taken to the head frame (accelerometer x, y, z: the remote's
// left, its expansion-port end, out of its button face; up-reading (a_x,
// a_z, -a_y), (0, 1, 0) when level), T the shortest rotation of it onto
// (0, 1, 0), orientation <- normalise(T x R) (the camera's tilt, applied on
// the camera's side); the position is not corrected (nor is the two-LED
// one's). A frame without a pose (too few spots, or none fits) leaves the
// last pose standing. Smoothing treats the model's span as the LED distance.
//
// Threading: one thread, the connection's. mainloop, both handlers and every
// pose operation run on it; the handlers run inside the mainloop of the analog
// client or of the connection. Nothing is locked.
class vrpn_Tracker_Nodvane : public vrpn_Tracker {
 public:
  // `wiimote_name` is not copied and must outlive the device. "*Name" listens to
  // the device "Name" served on `c` itself (with no `c` there is nothing to
  // listen to: "Can't open Analog"); any other name is opened as a VRPN client
  // name ("Device@host"). `update_rate` is reports per second (0,
  // negative or not finite: 60); `led_distance` is metres. Never throws for bad
  // names or a missing source: the failure is written to standard error and the
  // device keeps sending reports without one.
  vrpn_Tracker_Nodvane(const char* name, vrpn_Connection* c, const char* wiimote_name, float update_rate,
                       float led_distance);
  virtual ~vrpn_Tracker_Nodvane();

  virtual void mainloop();

  // Ours: the time until mainloop() next has a report due by the schedule
  // above, read on the same clock (0 when one is due now). A caller may
  // sleep that long without delaying a report; an analog report or a new
  // client arriving meanwhile makes one due sooner.
  double secondsUntilReportDue() const;

  // Resets the gravity, pose and spot state: the next report (due at the next
  // mainloop) carries the origin and the identity.
  virtual void reset();

  // Smoothing of the new poses with these parameters, or none (empty, the
  // default). Either way the filter starts afresh with the next new pose.
  // False, leaving the smoothing as it was, when the parameters are not
  // valid (OneEuroParameters::valid).
  bool setSmoothing(const std::optional<OneEuroParameters>& parameters);

  // The points the user wears: the two LEDs (the default) or a rigid model.
  // The pose, gravity and spot state start afresh (as after reset) and the
  // smoothing, if on, restarts with the model's span. False, changing
  // nothing, for a model that is not valid (a rigid one without three or
  // four points); a parsed PointModel always is.
  bool setPointModel(const PointModel& model);
  const PointModel& pointModel() const { return point_model; }

  // With a rigid model, the solver's result for the last camera frame
  // (which slot shows which point; TooFewSpots before any frame). False, `out`
  // untouched, with the two-LED model.
  bool lastModelResult(ModelPoseSolver::Result& out) const;

  // The sinks of the new poses (none by default): each added one gets every
  // new pose once, inside mainloop before the report is queued, with the
  // report's stamp and the pose it carries, in the order they were added
  // (tracking/PoseSink.h states the contract). Not owned: the caller keeps
  // `sink` alive until it removes it or deletes the device. Adding a sink
  // already in the list, or removing one that is not, changes nothing.
  // Neither may be called from inside a sink's call.
  void addPoseSink(PoseSink& sink);
  void removePoseSink(PoseSink& sink);

  // Test seam: how connect_wiimote makes its analog client, given the source
  // name (without a leading '*') and the connection (null: open one from the
  // name). A null result means "no client". Null restores `new
  // vrpn_Analog_Remote`. Set it only while no device is being constructed.
  typedef vrpn_Analog_Remote* (*AnalogRemoteFactory)(const char* name, vrpn_Connection* c);
  static void setAnalogRemoteFactoryForTesting(AnalogRemoteFactory factory);

 protected:
  // ---- wiring and timing ----
  const char* wiimote_name;           // not owned; null when construction got none
  double report_interval;             // seconds
  double led_distance;                // metres
  struct timeval last_report_time;    // last report, or last reset of the pose state
  vrpn_Analog_Remote* analog_remote;  // owned; null when not connected
  bool new_data;                      // a report is due at the next mainloop

  void connect_wiimote();
  static int VRPN_CALLBACK note_connection(void* userdata, vrpn_HANDLERPARAM p);
  void send_pose_report();

  // ---- pose estimation ----
  double spot_x[4];  // pixels; -1 after reset
  double spot_y[4];
  double spot_size[4];
  double spot_count;               // leading spots of the last report whose spot 0 was present
  int flip_state;                  // 0 spot 0 first, 1 swapped, 2 undecided
  Eigen::Vector3d gravity_newest;  // last three distinct accelerometer readings, g
  Eigen::Vector3d gravity_middle;
  Eigen::Vector3d gravity_oldest;
  bool gravity_pending;     // gravity_newest not used for a correction yet
  Pose gravity_correction;  // zero translation, tilt rotation
  Pose estimated_pose;      // last two-spot result, correction combined
  bool pose_valid;          // the last computation produced a pose
  bool new_spots = false;   // an analog report since the last refresh had spot 0

  static void VRPN_CALLBACK take_analog_report(void* userdata, const vrpn_ANALOGCB info);
  void refresh_pose();
  void compute_two_spot_pose(Pose& out);
  void recompute_gravity_correction();
  void detect_flip();
  void reset_gravity_state();
  void reset_pose_state();
  void reset_spot_state();

  // ---- rigid point models ----
  PointModel point_model;                       // the two LEDs unless setPointModel
  std::optional<ModelPoseSolver> model_solver;  // with a rigid model
  ModelPoseSolver::Result model_result;         // of the last camera frame
  bool model_frame_pending = false;             // an analog report carried the spot slots since the last solve
  bool model_spot_present[4] = {false, false, false, false};
  Eigen::Quaterniond model_tilt = Eigen::Quaterniond::Identity();  // head-frame tilt correction T

  void refresh_model_pose();
  void recompute_model_tilt();
  void take_model_spots(const vrpn_ANALOGCB& info);
  void take_two_led_spots(const vrpn_ANALOGCB& info);
  // The LED distance the smoothing scales speeds by: the model's span, or led_distance.
  double smoothing_distance() const;

 private:
  // Copies estimated_pose into the base's reported position and orientation.
  void publish_estimated_pose();
  void publish_pose(const Pose& pose);
  // After refresh_pose: smooths a new pose and hands it to the sinks; a
  // refresh without one republishes the last smoothed pose.
  void deliver_new_pose();

  std::optional<PoseSmoother> smoother;  // empty: smoothing off
  std::vector<PoseSink*> pose_sinks;     // not owned

  vrpn_Tracker_Nodvane(const vrpn_Tracker_Nodvane&) = delete;
  vrpn_Tracker_Nodvane& operator=(const vrpn_Tracker_Nodvane&) = delete;
};
