/*
 * Turns incoming tracker messages into calls of registered handlers and sends requests the other
 * way. The constructor hooks one static handler per message type to the connection; when
 * mainloop() runs the connection, such a handler checks the payload length, decodes the bytes in
 * wire order and passes a filled struct to the matching callback list. Pose, To_Room and Workspace
 * messages also overwrite the object's own fields before the callbacks run. Requests return
 * without waiting; the answers arrive later through the same handlers.
 */
#include "vrpn_Tracker_Remote.h"

#include <cstring>

#include "base/Diagnostics.h"

// Both checks come before lists[s], because operator[] creates a missing entry; a refused
// registration therefore leaves the map untouched. With vrpn_ALL_SENSORS at -1, sensor -2 is
// refused while -1 and 0 are accepted.
template <class CB>
int vrpn_Tracker_Remote::SensorLists<CB>::add(void* userdata, typename vrpn_Callback_List<CB>::HANDLER_TYPE h,
                                              vrpn_int32 s) {
  if (s < vrpn_ALL_SENSORS || h == NULL) return -1;
  return lists[s].register_handler(userdata, h);
}

template <class CB>
int vrpn_Tracker_Remote::SensorLists<CB>::remove(void* userdata, typename vrpn_Callback_List<CB>::HANDLER_TYPE h,
                                                 vrpn_int32 s) {
  // find() rather than operator[] keeps an unknown sensor from gaining an empty list. A list whose
  // last handler is removed stays in the map.
  auto it = lists.find(s);
  return it == lists.end() ? -1 : it->second.unregister_handler(userdata, h);
}

template <class CB>
void vrpn_Tracker_Remote::SensorLists<CB>::call(const CB& info) {
  // std::map never moves its elements, so the lists survive handlers that
  // register for new sensors while being called.
  auto all = lists.find(vrpn_ALL_SENSORS);
  if (all != lists.end()) all->second.call_handlers(info);
  // Looked up only after the all-sensor handlers have run, so a list that one of them creates for
  // this sensor is found for the same report.
  auto own = lists.find(info.sensor);
  if (own != lists.end()) own->second.call_handlers(info);
}

namespace {

// Reads `n` doubles.
void get_doubles(const char** p, vrpn_float64* out, int n) {
  // Each vrpn_unbuffer call moves *p past the value it read, so the order of the calls has to
  // match the order of the fields on the wire.
  for (int i = 0; i < n; ++i) vrpn_unbuffer(p, &out[i]);
}

// The sensor number and the four filler bytes that begin every message
// about one sensor; returns the sensor number.
vrpn_int32 get_sensor(const char** p) {
  vrpn_int32 sensor = 0, filler = 0;
  vrpn_unbuffer(p, &sensor);
  // The filler is read only to move on: 4 + 4 bytes put the first double at offset 8.
  vrpn_unbuffer(p, &filler);
  return sensor;
}

// Returns -1 so that a message handler can report the problem and fail in one return statement.
int refuse(const char* what, vrpn_int32 got, int expected) {
  nodvane::writeDiagnosticLinef(
      "vrpn_Tracker_Remote: %s message with %d payload bytes (expected %d); dropping the link", what, got, expected);
  return -1;
}

int refuse_sensor(const char* what, vrpn_int32 s) {
  nodvane::writeDiagnosticLinef("vrpn_Tracker_Remote: %s message for negative sensor %d; dropping the link", what, s);
  return -1;
}

}  // namespace

// The base constructor has already set up the message type ids and the request handlers, so the
// handlers must be removed here, after it has run, while the ids are kept for use below.
vrpn_Tracker_Remote::vrpn_Tracker_Remote(const char* name, vrpn_Connection* c) : vrpn_Tracker(name, c) {
  // A remote forwards requests; it never answers them.
  unregister_server_handlers();
  if (d_connection == NULL) return;
  if (position_m_id < 0) return;  // init failed; said so already
  // Passing d_sender_id limits each handler to messages from this device's sender, and `this`
  // comes back as userdata in the static handlers.
  register_autodeleted_handler(position_m_id, handle_change_message, this, d_sender_id);
  register_autodeleted_handler(velocity_m_id, handle_vel_change_message, this, d_sender_id);
  register_autodeleted_handler(accel_m_id, handle_acc_change_message, this, d_sender_id);
  register_autodeleted_handler(tracker2room_m_id, handle_tracker2room_change_message, this, d_sender_id);
  register_autodeleted_handler(unit2sensor_m_id, handle_unit2sensor_change_message, this, d_sender_id);
  register_autodeleted_handler(workspace_m_id, handle_workspace_change_message, this, d_sender_id);
}

vrpn_Tracker_Remote::~vrpn_Tracker_Remote() {}

void vrpn_Tracker_Remote::mainloop() {
  if (d_connection != NULL) {
    d_connection->mainloop();
    client_mainloop();
  }
}

// A negative type id is refused before it reaches the connection, and any nonzero result of
// pack_message becomes -1. The message is stamped with the time of the call, not with the
// timestamp field, which holds the last report's time.
int vrpn_Tracker_Remote::send_request(vrpn_int32 type, vrpn_int32 len, const char* buf) {
  if (d_connection == NULL || type < 0) return -1;
  struct timeval now;
  vrpn_gettimeofday(&now, NULL);
  return d_connection->pack_message(static_cast<vrpn_uint32>(len), now, type, d_sender_id, buf,
                                    vrpn_CONNECTION_RELIABLE) == 0
             ? 0
             : -1;
}

int vrpn_Tracker_Remote::request_t2r_xform() { return send_request(request_t2r_m_id, 0, NULL); }
int vrpn_Tracker_Remote::request_u2s_xform() { return send_request(request_u2s_m_id, 0, NULL); }
int vrpn_Tracker_Remote::request_workspace() { return send_request(request_workspace_m_id, 0, NULL); }
int vrpn_Tracker_Remote::reset_origin() { return send_request(reset_origin_m_id, 0, NULL); }

int vrpn_Tracker_Remote::set_update_rate(vrpn_float64 samplesPerSecond) {
  // Room for exactly one vrpn_float64. vrpn_buffer advances p past the data, so send_request is
  // given buf, which still points at the start.
  char buf[8];
  char* p = buf;
  vrpn_int32 room = sizeof(buf);
  vrpn_buffer(&p, &room, samplesPerSecond);
  return send_request(update_rate_id, sizeof(buf), buf);
}

// The type of the handler selects the overload and with it the list, so the same sensor number can
// have separate pose, velocity, acceleration and unit-to-sensor handlers.
int vrpn_Tracker_Remote::register_change_handler(void* u, vrpn_TRACKERCHANGEHANDLER h, vrpn_int32 s) {
  return d_change_lists.add(u, h, s);
}
int vrpn_Tracker_Remote::unregister_change_handler(void* u, vrpn_TRACKERCHANGEHANDLER h, vrpn_int32 s) {
  return d_change_lists.remove(u, h, s);
}
int vrpn_Tracker_Remote::register_change_handler(void* u, vrpn_TRACKERVELCHANGEHANDLER h, vrpn_int32 s) {
  return d_velchange_lists.add(u, h, s);
}
int vrpn_Tracker_Remote::unregister_change_handler(void* u, vrpn_TRACKERVELCHANGEHANDLER h, vrpn_int32 s) {
  return d_velchange_lists.remove(u, h, s);
}
int vrpn_Tracker_Remote::register_change_handler(void* u, vrpn_TRACKERACCCHANGEHANDLER h, vrpn_int32 s) {
  return d_accchange_lists.add(u, h, s);
}
int vrpn_Tracker_Remote::unregister_change_handler(void* u, vrpn_TRACKERACCCHANGEHANDLER h, vrpn_int32 s) {
  return d_accchange_lists.remove(u, h, s);
}
int vrpn_Tracker_Remote::register_change_handler(void* u, vrpn_TRACKERUNIT2SENSORCHANGEHANDLER h, vrpn_int32 s) {
  return d_unit2sensorchange_lists.add(u, h, s);
}
int vrpn_Tracker_Remote::unregister_change_handler(void* u, vrpn_TRACKERUNIT2SENSORCHANGEHANDLER h, vrpn_int32 s) {
  return d_unit2sensorchange_lists.remove(u, h, s);
}
// To_Room and Workspace messages carry no sensor number, so each has one plain list instead of a
// map by sensor.
int vrpn_Tracker_Remote::register_change_handler(void* u, vrpn_TRACKERTRACKER2ROOMCHANGEHANDLER h) {
  return d_tracker2roomchange_list.register_handler(u, h);
}
int vrpn_Tracker_Remote::unregister_change_handler(void* u, vrpn_TRACKERTRACKER2ROOMCHANGEHANDLER h) {
  return d_tracker2roomchange_list.unregister_handler(u, h);
}
int vrpn_Tracker_Remote::register_change_handler(void* u, vrpn_TRACKERWORKSPACECHANGEHANDLER h) {
  return d_workspacechange_list.register_handler(u, h);
}
int vrpn_Tracker_Remote::unregister_change_handler(void* u, vrpn_TRACKERWORKSPACECHANGEHANDLER h) {
  return d_workspacechange_list.unregister_handler(u, h);
}

int VRPN_CALLBACK vrpn_Tracker_Remote::handle_change_message(void* userdata, vrpn_HANDLERPARAM p) {
  vrpn_Tracker_Remote* me = static_cast<vrpn_Tracker_Remote*>(userdata);
  // 8 bytes of sensor and filler plus 7 doubles of 8 bytes make 64. The length is checked first
  // because the reads below are given no buffer size.
  if (p.payload_len != vrpn_TRACKER_POS_QUAT_LEN) return refuse("Pos_Quat", p.payload_len, vrpn_TRACKER_POS_QUAT_LEN);
  const char* b = p.buffer;
  vrpn_TRACKERCB info{};
  info.sensor = get_sensor(&b);
  // A sensor of -1 equals vrpn_ALL_SENSORS: if it got through, call() would find the all-sensor
  // list in both lookups and run its handlers twice.
  if (info.sensor < 0) return refuse_sensor("Pos_Quat", info.sensor);
  get_doubles(&b, info.pos, 3);
  get_doubles(&b, info.quat, 4);
  info.msg_time = p.msg_time;
  // The fields are updated before the callbacks, so a handler that reads this object sees the
  // report it is being called for.
  me->d_sensor = info.sensor;
  std::memcpy(me->pos, info.pos, sizeof(info.pos));
  std::memcpy(me->d_quat, info.quat, sizeof(info.quat));
  me->timestamp = p.msg_time;
  me->d_change_lists.call(info);
  return 0;
}

// The payload is 8 + 3*8 + 4*8 + 8 = 72 bytes, the last double being the quaternion's interval.
// The values go to the handlers only; d_sensor, timestamp and the velocity fields keep what they
// held.
int VRPN_CALLBACK vrpn_Tracker_Remote::handle_vel_change_message(void* userdata, vrpn_HANDLERPARAM p) {
  vrpn_Tracker_Remote* me = static_cast<vrpn_Tracker_Remote*>(userdata);
  if (p.payload_len != vrpn_TRACKER_VEL_LEN) return refuse("Velocity", p.payload_len, vrpn_TRACKER_VEL_LEN);
  const char* b = p.buffer;
  vrpn_TRACKERVELCB info{};
  info.sensor = get_sensor(&b);
  if (info.sensor < 0) return refuse_sensor("Velocity", info.sensor);
  get_doubles(&b, info.vel, 3);
  get_doubles(&b, info.vel_quat, 4);
  vrpn_unbuffer(&b, &info.vel_quat_dt);
  info.msg_time = p.msg_time;
  me->d_velchange_lists.call(info);
  return 0;
}

// Follows the same path and layout as the velocity handler, and likewise leaves the object's own
// fields alone.
int VRPN_CALLBACK vrpn_Tracker_Remote::handle_acc_change_message(void* userdata, vrpn_HANDLERPARAM p) {
  vrpn_Tracker_Remote* me = static_cast<vrpn_Tracker_Remote*>(userdata);
  if (p.payload_len != vrpn_TRACKER_ACC_LEN) return refuse("Acceleration", p.payload_len, vrpn_TRACKER_ACC_LEN);
  const char* b = p.buffer;
  vrpn_TRACKERACCCB info{};
  info.sensor = get_sensor(&b);
  if (info.sensor < 0) return refuse_sensor("Acceleration", info.sensor);
  get_doubles(&b, info.acc, 3);
  get_doubles(&b, info.acc_quat, 4);
  vrpn_unbuffer(&b, &info.acc_quat_dt);
  info.msg_time = p.msg_time;
  me->d_accchange_lists.call(info);
  return 0;
}

// There is no sensor or filler here, so the payload starts with the first double: 7 * 8 = 56
// bytes. The message time goes to the handlers but not into the timestamp field.
int VRPN_CALLBACK vrpn_Tracker_Remote::handle_tracker2room_change_message(void* userdata, vrpn_HANDLERPARAM p) {
  vrpn_Tracker_Remote* me = static_cast<vrpn_Tracker_Remote*>(userdata);
  if (p.payload_len != vrpn_TRACKER_T2R_LEN) return refuse("To_Room", p.payload_len, vrpn_TRACKER_T2R_LEN);
  const char* b = p.buffer;
  vrpn_TRACKERTRACKER2ROOMCB info{};
  get_doubles(&b, info.tracker2room, 3);
  get_doubles(&b, info.tracker2room_quat, 4);
  info.msg_time = p.msg_time;
  std::memcpy(me->tracker2room, info.tracker2room, sizeof(info.tracker2room));
  std::memcpy(me->tracker2room_quat, info.tracker2room_quat, sizeof(info.tracker2room_quat));
  me->d_tracker2roomchange_list.call_handlers(info);
  return 0;
}

// Each message describes one sensor. The transform is passed on to the handlers and is not written
// to the inherited unit2sensor arrays.
int VRPN_CALLBACK vrpn_Tracker_Remote::handle_unit2sensor_change_message(void* userdata, vrpn_HANDLERPARAM p) {
  vrpn_Tracker_Remote* me = static_cast<vrpn_Tracker_Remote*>(userdata);
  if (p.payload_len != vrpn_TRACKER_U2S_LEN) return refuse("Unit_To_Sensor", p.payload_len, vrpn_TRACKER_U2S_LEN);
  const char* b = p.buffer;
  vrpn_TRACKERUNIT2SENSORCB info{};
  info.sensor = get_sensor(&b);
  if (info.sensor < 0) return refuse_sensor("Unit_To_Sensor", info.sensor);
  get_doubles(&b, info.unit2sensor, 3);
  get_doubles(&b, info.unit2sensor_quat, 4);
  info.msg_time = p.msg_time;
  me->d_unit2sensorchange_lists.call(info);
  return 0;
}

int VRPN_CALLBACK vrpn_Tracker_Remote::handle_workspace_change_message(void* userdata, vrpn_HANDLERPARAM p) {
  vrpn_Tracker_Remote* me = static_cast<vrpn_Tracker_Remote*>(userdata);
  if (p.payload_len != vrpn_TRACKER_WORKSPACE_LEN) {
    return refuse("Workspace", p.payload_len, vrpn_TRACKER_WORKSPACE_LEN);
  }
  const char* b = p.buffer;
  vrpn_TRACKERWORKSPACECB info{};
  // The minimum corner comes before the maximum on the wire, 2 * 3 * 8 = 48 bytes.
  get_doubles(&b, info.workspace_min, 3);
  get_doubles(&b, info.workspace_max, 3);
  info.msg_time = p.msg_time;
  std::memcpy(me->workspace_min, info.workspace_min, sizeof(info.workspace_min));
  std::memcpy(me->workspace_max, info.workspace_max, sizeof(info.workspace_max));
  me->d_workspacechange_list.call_handlers(info);
  return 0;
}
