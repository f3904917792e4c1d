/*
 * Runs a head tracker device that turns analog reports into poses and sends them over VRPN. The
 * report callback only stores spots, gravity and the time stamp. `mainloop` later calls
 * `refresh_pose`, `deliver_new_pose` and `send_pose_report`, in that order, when data is new or
 * the interval has passed. A rigid point model sends spots through `model_solver`; without one the
 * two-LED path runs, with its own spot order decision in `flip_state`. `estimated_pose` keeps the
 * raw pose, while `pos` and `d_quat` hold what is reported, smoothed or not.
 */
#include "tracking/vrpn_Tracker_Nodvane.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "base/Diagnostics.h"
#include "base/TimeDifference.h"
#include "base/WiiMoteChannels.h"
#include "tracking/PoseEstimator.h"

namespace {

// While null, `connect_wiimote` creates a real vrpn_Analog_Remote. The pointer is shared by all
// devices and read at connection time, so it must be set before a device is constructed.
vrpn_Tracker_Nodvane::AnalogRemoteFactory g_analog_remote_factory = nullptr;

// 1 / rate, or 1/60 s for a rate that cannot give a sensible interval (0,
// negative, NaN, infinite): otherwise the device would report on every turn or
// never on the interval.
double intervalFor(float update_rate) {
  const double rate = update_rate;
  if (!std::isfinite(rate) || !(rate > 0)) return 1.0 / 60.0;
  return 1.0 / rate;
}

}  // namespace

void vrpn_Tracker_Nodvane::setAnalogRemoteFactoryForTesting(AnalogRemoteFactory factory) {
  g_analog_remote_factory = factory;
}

// `wiimote_name` keeps the caller's pointer, and `mainloop` reads it on later turns, so the string
// must outlive the device.
vrpn_Tracker_Nodvane::vrpn_Tracker_Nodvane(const char* name, vrpn_Connection* c, const char* wiimote_name_,
                                           float update_rate, float led_distance_)
    : vrpn_Tracker(name, c),
      wiimote_name(wiimote_name_),
      report_interval(intervalFor(update_rate)),
      led_distance(led_distance_),
      last_report_time{0, 0},
      analog_remote(nullptr),
      new_data(false),
      spot_count(0),
      flip_state(2),
      gravity_newest(0, 0, 1),
      gravity_middle(0, 0, 1),
      gravity_oldest(0, 0, 1),
      gravity_pending(true),
      pose_valid(false) {
  // An accepted spot has values above 0, so -1 cannot be mistaken for one.
  for (int i = 0; i < 4; ++i) spot_x[i] = spot_y[i] = spot_size[i] = -1;

  if (wiimote_name == nullptr) {
    nodvane::writeDiagnostic("vrpn_Tracker_Nodvane: Can't start without a valid specified Wiimote device!");
  } else {
    connect_wiimote();
    if (d_connection != nullptr) {
      const vrpn_int32 got_connection = d_connection->register_message_type(vrpn_got_connection);
      // A new connection sets `new_data`, so a client that has just joined gets a report on the
      // next turn instead of waiting for the interval.
      register_autodeleted_handler(got_connection, note_connection, this, vrpn_ANY_SENDER);
    }
  }

  // Without a source the device still starts from the defined pose state, so
  // that its reports carry the initial pose rather than uninitialised values.
  reset_gravity_state();
  reset_pose_state();
  reset_spot_state();
  // `reset_pose_state` has already published the default pose, so this changed depth needs a
  // second publish to reach `pos`.
  estimated_pose.position.z() = 1.0;
  publish_estimated_pose();
}

vrpn_Tracker_Nodvane::~vrpn_Tracker_Nodvane() {
  if (analog_remote != nullptr) {
    // The handler holds a raw pointer to this device, so it is withdrawn before the remote goes.
    analog_remote->unregister_change_handler(this, take_analog_report);
    delete analog_remote;
    analog_remote = nullptr;
  }
}

void vrpn_Tracker_Nodvane::connect_wiimote() {
  if (analog_remote != nullptr) {
    analog_remote->unregister_change_handler(this, take_analog_report);
    delete analog_remote;
    analog_remote = nullptr;
  }
  if (wiimote_name == nullptr) return;

  // A leading '*' selects the device's own connection: "*Mote" opens "Mote" on `d_connection`.
  // Other names pass a null connection, and the remote finds its own from the name.
  const bool onOwnConnection = wiimote_name[0] == '*';
  const char* source = onOwnConnection ? wiimote_name + 1 : wiimote_name;
  vrpn_Connection* connection = onOwnConnection ? d_connection : nullptr;
  // "*Name" without a connection of our own names nothing that could be reached.
  if (!onOwnConnection || connection != nullptr) {
    if (g_analog_remote_factory != nullptr) {
      analog_remote = g_analog_remote_factory(source, connection);
    } else {
      // The non-throwing form turns an allocation failure into the null handled below.
      analog_remote = new (std::nothrow) vrpn_Analog_Remote(source, connection);
    }
  }
  if (analog_remote == nullptr) {
    nodvane::writeDiagnosticLinef("vrpn_Tracker_Nodvane: Can't open Analog %s", wiimote_name);
    return;
  }

  if (analog_remote->register_change_handler(this, take_analog_report) == -1) {
    nodvane::writeDiagnosticLinef("vrpn_Tracker_Nodvane: Can't setup change handler on Analog %s", wiimote_name);
    // A remote without the handler could deliver nothing here, so it is dropped; a null
    // `analog_remote` then means "no source" to `mainloop` and the destructor.
    delete analog_remote;
    analog_remote = nullptr;
  }
}

int VRPN_CALLBACK vrpn_Tracker_Nodvane::note_connection(void* userdata, vrpn_HANDLERPARAM) {
  if (userdata != nullptr) static_cast<vrpn_Tracker_Nodvane*>(userdata)->new_data = true;
  return 0;
}

void vrpn_Tracker_Nodvane::mainloop() {
  server_mainloop();
  // A source on this device's own connection delivered its reports while
  // its device sent them; running its client (which runs the connection)
  // would only send what the connection holds before this device's report
  // joins it.
  if (analog_remote != nullptr && wiimote_name[0] != '*') analog_remote->mainloop();

  struct timeval now;
  vrpn_gettimeofday(&now, nullptr);
  const double elapsed = nodvane::secondsBetween(now, last_report_time);
  // A clock stepped backwards makes the elapsed time negative: due now, and the
  // report restarts the interval from now.
  if (new_data || elapsed >= report_interval || elapsed < 0) {
    // The order matters: `refresh_pose` writes the raw pose to `pos` and `d_quat`,
    // `deliver_new_pose` may replace it with the smoothed one, and `send_pose_report` encodes
    // whatever stands there.
    refresh_pose();
    deliver_new_pose();
    send_pose_report();
  }
}

// Uses the same conditions as `mainloop`, so 0 means the next turn will report. With an interval
// of 1/60 s and 5 ms elapsed it returns about 11.7 ms.
double vrpn_Tracker_Nodvane::secondsUntilReportDue() const {
  if (new_data) return 0;
  struct timeval now;
  vrpn_gettimeofday(&now, nullptr);
  const double elapsed = nodvane::secondsBetween(now, last_report_time);
  if (elapsed < 0 || elapsed >= report_interval) return 0;
  return report_interval - elapsed;
}

void vrpn_Tracker_Nodvane::send_pose_report() {
  if (d_connection != nullptr) {
    char msgbuf[1000];
    const int len = encode_to(msgbuf);
    if (len <= 0 || d_connection->pack_message(static_cast<vrpn_uint32>(len), timestamp, position_m_id, d_sender_id,
                                               msgbuf, vrpn_CONNECTION_LOW_LATENCY) != 0) {
      nodvane::writeDiagnosticLine("vrpn_Tracker_Nodvane: cannot write message: tossing");
    }
  } else {
    nodvane::writeDiagnosticLine("vrpn_Tracker_Nodvane: No valid connection");
  }
  // Done even when sending failed: the report is dropped and the next one waits for new data or a
  // full interval, rather than being retried on every turn.
  vrpn_gettimeofday(&last_report_time, nullptr);
  new_data = false;
}

void vrpn_Tracker_Nodvane::reset() {
  reset_gravity_state();
  reset_pose_state();
  reset_spot_state();
  if (smoother) smoother->reset();
}

bool vrpn_Tracker_Nodvane::setPointModel(const PointModel& model) {
  // Fewer than three points do not fix a rigid pose, and the camera has only four spot slots.
  // Refusing here leaves the current model and state untouched.
  if (model.isRigid() && (model.count() < 3 || model.count() > 4)) return false;
  // The two LEDs on a device that wears them already: nothing to start again.
  if (!model.isRigid() && !point_model.isRigid()) return true;
  point_model = model;
  model_solver.reset();
  // The solver must be in place before `reset`, because `reset_pose_state` chooses the pose's
  // frame by whether one exists.
  if (model.isRigid()) model_solver.emplace(model);
  reset();
  if (smoother) smoother.emplace(smoother->parameters(), smoothing_distance());
  return true;
}

bool vrpn_Tracker_Nodvane::lastModelResult(ModelPoseSolver::Result& out) const {
  // False with the two-LED model. With a rigid model the result is a default one until the first
  // camera frame has been solved.
  if (!model_solver) return false;
  out = model_result;
  return true;
}

double vrpn_Tracker_Nodvane::smoothing_distance() const {
  // The length that converts depth and angular speeds into spot motion: the model's span, or the
  // distance between the two LEDs.
  return point_model.isRigid() ? point_model.span() : led_distance;
}

// ---- pose estimation -------------------------------------------------------

void VRPN_CALLBACK vrpn_Tracker_Nodvane::take_analog_report(void* userdata, const vrpn_ANALOGCB info) {
  if (userdata == nullptr) return;
  vrpn_Tracker_Nodvane* self = static_cast<vrpn_Tracker_Nodvane*>(userdata);

  // Spots are only stored here, and the pose is computed in `mainloop`. Several reports arriving
  // within one turn therefore lead to one pose, from the latest stored values.
  if (self->model_solver) {
    self->take_model_spots(info);
  } else {
    self->take_two_led_spots(info);
  }

  self->new_data = true;

  Eigen::Vector3d reading;
  if (PoseEstimator::readAccelerometer(info.channel, info.num_channel, vrpn_CHANNEL_MAX, reading) &&
      reading != self->gravity_newest) {
    // The history shifts only once the newest reading has been used; until then a later reading
    // overwrites it. After a reset, reading A replaces the newest seed, and once A is used, B
    // moves it to the middle: B, A, (0, 0, 1). A (0, 1, 0) reading never clears `gravity_pending`,
    // so it is overwritten and never enters the older entries.
    if (!self->gravity_pending) {
      self->gravity_oldest = self->gravity_middle;
      self->gravity_middle = self->gravity_newest;
    }
    self->gravity_newest = reading;
    self->gravity_pending = true;
  }

  // This stamp goes out with the report, sets the smoother's time step and is handed to the pose
  // sinks.
  self->timestamp = info.msg_time;
}

void vrpn_Tracker_Nodvane::take_model_spots(const vrpn_ANALOGCB& info) {
  // Every slot, present or not: a frame of the camera when the report holds them all.
  if (info.num_channel < nodvane::kWiiMoteFirstSpotChannel + 3 * nodvane::kWiiMoteSpotSlots) return;
  spot_count = 0;
  for (int i = 0; i < nodvane::kWiiMoteSpotSlots; ++i) {
    double x, y, size;
    // Each slot is judged by itself, so a gap does not hide later spots: slots 0 and 2 may be
    // present without slot 1.
    model_spot_present[i] = PoseEstimator::readSpot(info.channel, info.num_channel, vrpn_CHANNEL_MAX, i, x, y, size);
    if (model_spot_present[i]) {
      spot_x[i] = x;
      spot_y[i] = y;
      spot_size[i] = size;
      ++spot_count;
    } else {
      spot_x[i] = spot_y[i] = spot_size[i] = -1;
    }
  }
  // Set even when no spot is present, so the solver also sees empty frames.
  model_frame_pending = true;
  new_spots = true;
}

void vrpn_Tracker_Nodvane::take_two_led_spots(const vrpn_ANALOGCB& info) {
  // The leading present spots.
  for (int i = 0; i < nodvane::kWiiMoteSpotSlots; ++i) {
    double x, y, size;
    if (!PoseEstimator::readSpot(info.channel, info.num_channel, vrpn_CHANNEL_MAX, i, x, y, size)) {
      // Stops at the first missing slot, so spots after a gap are ignored. When slot 0 itself is
      // missing, the stored spots and `spot_count` stay as they were and this report does not set
      // `new_spots`.
      break;
    }
    spot_x[i] = x;
    spot_y[i] = y;
    spot_size[i] = size;
    spot_count = i + 1;
    new_spots = true;
  }
}

void vrpn_Tracker_Nodvane::refresh_pose() {
  if (model_solver) {
    refresh_model_pose();
    return;
  }
  // Runs before the pose is computed, so a new reading already corrects the pose of this same
  // turn.
  if (gravity_pending && !PoseEstimator::isNoReading(gravity_newest)) {
    recompute_gravity_correction();
  }

  Pose scratch;
  compute_two_spot_pose(scratch);
  // Without a valid pose nothing is published, and the last estimate stands.
  if (!pose_valid) return;

  if (!PoseEstimator::isNoReading(gravity_newest)) {
    // A valid result has just overwritten `estimated_pose` with the uncorrected pose, so repeated
    // refreshes apply the correction once each and do not accumulate it.
    PoseEstimator::combineCorrection(estimated_pose, gravity_correction);
  }

  if (flip_state == 2) {
    detect_flip();
    // The nested refresh of detect_flip has published the swapped pose.
    if (flip_state == 1) return;
  }

  publish_estimated_pose();
}

void vrpn_Tracker_Nodvane::compute_two_spot_pose(Pose& out) {
  // Losing the pair also forgets the spot order, 2 meaning undecided, so the next pair is judged
  // afresh.
  if (spot_count != 2) {
    pose_valid = false;
    flip_state = 2;
    return;
  }
  // State 1 reads the spots as (1, 0); states 0 and 2 read them as (0, 1).
  const int first = flip_state == 1 ? 1 : 0;
  const int second = 1 - first;
  Pose computed;
  // Coincident spots (or a non-finite result) give no pose: the last one stands
  // and the order decision is left as it is.
  if (!PoseEstimator::twoSpotPose(spot_x[first], spot_y[first], spot_x[second], spot_y[second], led_distance,
                                  computed)) {
    pose_valid = false;
    return;
  }
  pose_valid = true;
  estimated_pose = computed;
  out = computed;
}

void vrpn_Tracker_Nodvane::refresh_model_pose() {
  if (gravity_pending && !PoseEstimator::isNoReading(gravity_newest)) recompute_model_tilt();
  // One solve per camera frame: refreshes without a new frame keep the pose.
  if (!model_frame_pending) return;
  // Cleared before solving, so a frame that yields no pose is not solved again on the next
  // refresh.
  model_frame_pending = false;
  ModelPoseSolver::Spot spots[ModelPoseSolver::kSlots];
  for (int i = 0; i < ModelPoseSolver::kSlots; ++i) {
    spots[i].u = spot_x[i];
    spots[i].v = spot_y[i];
    spots[i].present = model_spot_present[i];
  }
  model_result = model_solver->solve(spots);
  if (model_result.outcome != ModelPoseSolver::Outcome::Pose) {
    // `estimated_pose` is left alone, so reports go on carrying the last pose while `pose_valid`
    // keeps it from the sinks.
    pose_valid = false;
    return;
  }
  Pose computed = model_result.pose;
  if (!PoseEstimator::isNoReading(gravity_newest)) {
    // The tilt multiplies from the left, so it turns the orientation about the head frame's fixed
    // axes. The position is not turned.
    computed.orientation = (model_tilt * computed.orientation).normalized();
  }
  pose_valid = true;
  estimated_pose = computed;
  publish_estimated_pose();
}

void vrpn_Tracker_Nodvane::recompute_model_tilt() {
  const Eigen::Vector3d average = (gravity_newest + gravity_middle + gravity_oldest) *
                                  PoseEstimator::kGravityAverageFactor;
  // Readings without a direction (cancelling, not finite) keep the correction.
  if (average.allFinite() && average.norm() > 0) {
    // Rearranges the reading's axes so that (0, 0, 1) becomes (0, 1, 0), which needs no tilt. A
    // reading of (0, 0.5, 0.866) becomes (0, 0.866, -0.5) and gives a turn of about 30 degrees
    // about x.
    const Eigen::Vector3d up(average.x(), average.z(), -average.y());
    model_tilt = PoseEstimator::shortestRotation(up, Eigen::Vector3d::UnitY());
  }
  gravity_pending = false;
}

void vrpn_Tracker_Nodvane::recompute_gravity_correction() {
  Eigen::Quaterniond rotation = gravity_correction.orientation;
  // Readings without a direction (cancelling, not finite) keep the correction.
  if (PoseEstimator::gravityCorrection(gravity_newest, gravity_middle, gravity_oldest, rotation)) {
    gravity_correction.position = Eigen::Vector3d::Zero();
    gravity_correction.orientation = rotation;
  }
  // Cleared even when the correction was kept, so the next different reading shifts the history
  // instead of overwriting the newest entry.
  gravity_pending = false;
}

void vrpn_Tracker_Nodvane::detect_flip() {
  if (flip_state != 2) return;
  if (PoseEstimator::orderSwapped(estimated_pose.orientation)) {
    // Set before the nested `refresh_pose`, which reads the spots in swapped order and, finding
    // the state decided, does not come back here. The recursion is thus one level deep.
    flip_state = 1;
    refresh_pose();
  } else {
    flip_state = 0;
  }
}

void vrpn_Tracker_Nodvane::reset_gravity_state() {
  gravity_pending = true;
  gravity_correction = Pose();
  model_tilt = Eigen::Quaterniond::Identity();
  // These seeds average to the z direction, which gives the identity correction. With
  // `gravity_pending` set, the first differing reading replaces the newest seed without shifting
  // the others.
  gravity_newest = gravity_middle = gravity_oldest = Eigen::Vector3d(0, 0, 1);
}

void vrpn_Tracker_Nodvane::reset_pose_state() {
  estimated_pose = Pose();
  // A default pose is not in the head frame that model poses use, so the frame is set to match the
  // path in force.
  if (model_solver) estimated_pose.frame = Pose::Frame::Head;
  vrpn_gettimeofday(&last_report_time, nullptr);
  // Makes the next `mainloop` report the reset pose at once, although the interval has just been
  // restarted.
  new_data = true;
  flip_state = 2;
  pose_valid = false;
  publish_estimated_pose();
}

void vrpn_Tracker_Nodvane::reset_spot_state() {
  flip_state = 2;
  pose_valid = false;
  for (int i = 0; i < 4; ++i) spot_x[i] = spot_y[i] = spot_size[i] = -1;
  spot_count = 0;
  model_frame_pending = false;
  for (bool& present : model_spot_present) present = false;
  if (model_solver) {
    model_solver->reset();
    // Keeps `lastModelResult` from returning a solution found before the reset.
    model_result = ModelPoseSolver::Result();
  }
}

void vrpn_Tracker_Nodvane::publish_estimated_pose() { publish_pose(estimated_pose); }

void vrpn_Tracker_Nodvane::publish_pose(const Pose& pose) {
  // `pos` and `d_quat` are the VRPN base class's fields that `encode_to` packs. Writing them
  // leaves `estimated_pose` unchanged.
  pos[0] = pose.position.x();
  pos[1] = pose.position.y();
  pos[2] = pose.position.z();
  PoseEstimator::toXYZW(pose.orientation, d_quat);
}

// ---- smoothing and the pose listener ----------------------------------------

bool vrpn_Tracker_Nodvane::setSmoothing(const std::optional<OneEuroParameters>& parameters) {
  // Invalid parameters are refused before anything changes, so the smoother in use carries on. An
  // empty optional passes and turns smoothing off.
  if (parameters && !parameters->valid()) return false;
  smoother = std::nullopt;
  // The new smoother is not running yet, so the first pose it gets comes out unchanged.
  if (parameters) smoother.emplace(*parameters, smoothing_distance());
  return true;
}

void vrpn_Tracker_Nodvane::addPoseSink(PoseSink& sink) {
  // A sink added twice is listed once, so it gets each pose once and a single removal is enough.
  if (std::find(pose_sinks.begin(), pose_sinks.end(), &sink) == pose_sinks.end()) pose_sinks.push_back(&sink);
}

void vrpn_Tracker_Nodvane::removePoseSink(PoseSink& sink) {
  pose_sinks.erase(std::remove(pose_sinks.begin(), pose_sinks.end(), &sink), pose_sinks.end());
}

void vrpn_Tracker_Nodvane::deliver_new_pose() {
  // After refresh_pose, a valid pose is estimated_pose as published.
  const bool fresh = new_spots && pose_valid;
  // Cleared even when the pose is not valid, so later interval reports count as repeats until new
  // spots arrive.
  new_spots = false;
  if (!fresh) {
    // Interval repeats and stale spots keep the smoothed pose, not the raw one.
    if (smoother && smoother->running()) publish_pose(smoother->current());
    return;
  }
  // The filter is fed the raw estimate, not the published values, so smoothed output is never
  // smoothed again.
  if (smoother) publish_pose(smoother->filter(estimated_pose, timestamp));
  const Pose& reported = smoother ? smoother->current() : estimated_pose;
  // Reached only for a fresh pose, so sinks see no interval repeats, and they are called before
  // `send_pose_report` packs the same pose.
  for (PoseSink* sink : pose_sinks) sink->takePose(timestamp, reported);
}
