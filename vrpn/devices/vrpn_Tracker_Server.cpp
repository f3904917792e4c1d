/*
 * Publishes pose, velocity and acceleration reports for a tracker device, one message per call.
 * Each report method checks the sensor number, stores its arguments in the inherited fields, has
 * an inherited encoder turn them into bytes and hands the result to send(). The encoders receive
 * only a buffer, so the fields must be set before encoding.
 */
#include "vrpn_Tracker_Server.h"

#include <cstring>

#include "base/Diagnostics.h"

vrpn_Tracker_Server::vrpn_Tracker_Server(const char* name, vrpn_Connection* c, vrpn_int32 sensors)
    : vrpn_Tracker(name, c) {
  // A count of zero or less becomes 1, so sensor 0 is accepted in any case.
  num_sensors = sensors > 0 ? sensors : 1;
  ensure_enough_unit2sensors(static_cast<unsigned>(num_sensors));
}

void vrpn_Tracker_Server::mainloop() { server_mainloop(); }

// The message is stamped with the timestamp field, so callers set that first. `what` appears only
// in the diagnostics.
int vrpn_Tracker_Server::send(vrpn_int32 type, int len, const char* buf, vrpn_uint32 class_of_service,
                              const char* what) {
  if (d_connection == NULL) {
    nodvane::writeDiagnosticLinef("vrpn_Tracker_Server: %s: no connection", what);
    return -1;
  }
  if (d_connection->pack_message(static_cast<vrpn_uint32>(len), timestamp, type, d_sender_id, buf, class_of_service) !=
      0) {
    nodvane::writeDiagnosticLinef("vrpn_Tracker_Server: cannot write %s message: tossing", what);
    return -1;
  }
  return 0;
}

int vrpn_Tracker_Server::report_pose(const int s, const struct timeval t, const vrpn_float64 position[3],
                                     const vrpn_float64 quaternion[4], const vrpn_uint32 class_of_service) {
  // With num_sensors 3, sensors 0 to 2 pass. A refused call leaves the previous report's fields
  // untouched.
  if (s < 0 || s >= num_sensors) {
    nodvane::writeDiagnosticLinef("vrpn_Tracker_Server::report_pose: sensor %d out of range 0..%d", s, num_sensors - 1);
    return -1;
  }
  timestamp = t;
  d_sensor = s;
  std::memcpy(pos, position, sizeof(pos));
  std::memcpy(d_quat, quaternion, sizeof(d_quat));
  char buf[vrpn_TRACKER_POS_QUAT_LEN];
  // encode_to() fills buf before send() starts, and its return value is the length. If sending
  // fails, the fields still keep the new values.
  return send(position_m_id, encode_to(buf), buf, class_of_service, "pose");
}

int vrpn_Tracker_Server::report_pose_velocity(const int s, const struct timeval t, const vrpn_float64 position[3],
                                              const vrpn_float64 quaternion[4], const vrpn_float64 interval,
                                              const vrpn_uint32 class_of_service) {
  if (s < 0 || s >= num_sensors) {
    nodvane::writeDiagnosticLinef("vrpn_Tracker_Server::report_pose_velocity: sensor %d out of range 0..%d", s,
                                  num_sensors - 1);
    return -1;
  }
  timestamp = t;
  d_sensor = s;
  // The arguments go into the velocity fields, so the last pose stays in pos and d_quat, while
  // d_sensor and timestamp are shared by all three reports.
  std::memcpy(vel, position, sizeof(vel));
  std::memcpy(vel_quat, quaternion, sizeof(vel_quat));
  vel_quat_dt = interval;
  char buf[vrpn_TRACKER_VEL_LEN];
  return send(velocity_m_id, encode_vel_to(buf), buf, class_of_service, "velocity");
}

int vrpn_Tracker_Server::report_pose_acceleration(const int s, const struct timeval t, const vrpn_float64 position[3],
                                                  const vrpn_float64 quaternion[4], const vrpn_float64 interval,
                                                  const vrpn_uint32 class_of_service) {
  if (s < 0 || s >= num_sensors) {
    nodvane::writeDiagnosticLinef("vrpn_Tracker_Server::report_pose_acceleration: sensor %d out of range 0..%d", s,
                                  num_sensors - 1);
    return -1;
  }
  timestamp = t;
  d_sensor = s;
  std::memcpy(acc, position, sizeof(acc));
  std::memcpy(acc_quat, quaternion, sizeof(acc_quat));
  acc_quat_dt = interval;
  // Sensor and filler, three and four doubles and the interval: 8 + 24 + 32 + 8 = 72 bytes.
  char buf[vrpn_TRACKER_ACC_LEN];
  return send(accel_m_id, encode_acc_to(buf), buf, class_of_service, "acceleration");
}
