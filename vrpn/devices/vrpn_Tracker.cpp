/*
 * Holds a tracker's pose, motion, workspace and coordinate transforms, and writes them as message
 * payloads. The constructor starts from identity transforms, overlays the entry for this device
 * from a configuration file, then hooks up the handlers that answer client requests. File text
 * passes through read_token_lines() and read_config_entry(), which parses the whole entry before
 * storing any of it. The encoders take no sensor argument: d_sensor selects the sensor, so code
 * that changes it for a while must put it back.
 */
#include "vrpn_Tracker.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "base/Diagnostics.h"
#include "base/RegularFile.h"

namespace {

const char* const kDefaultConfigFile = "vrpn_Tracker.cfg";

// Quaternions are stored as x, y, z, w, so no rotation is (0, 0, 0, 1).
void set_identity(vrpn_float64* pos, vrpn_float64* quat) {
  pos[0] = pos[1] = pos[2] = 0.0;
  quat[0] = quat[1] = quat[2] = 0.0;
  quat[3] = 1.0;
}

// Splits a configuration file, read one character at a time from `next`
// (EOF at its end), into lines of tokens, comments removed.
std::vector<std::vector<std::string>> read_token_lines(const std::function<int()>& next) {
  std::vector<std::vector<std::string>> lines;
  std::string line;
  int ch;
  // Bounded: a configuration file is small; stop reading past 1 MiB.
  std::size_t total = 0;
  const std::size_t kMax = 1u << 20;
  // Turns one line into tokens: "Tracker0 1 2 # lab" gives three. Blank and comment-only lines
  // still add an empty entry, so that index + 1 remains the line number used in diagnostics.
  auto flush = [&lines](std::string& l) {
    std::size_t hash = l.find('#');
    if (hash != std::string::npos) l.erase(hash);
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < l.size()) {
      while (i < l.size() && std::isspace(static_cast<unsigned char>(l[i]))) ++i;
      std::size_t j = i;
      while (j < l.size() && !std::isspace(static_cast<unsigned char>(l[j]))) ++j;
      if (j > i) tokens.push_back(l.substr(i, j - i));
      i = j;
    }
    lines.push_back(tokens);
    l.clear();
  };
  // The limit is tested first, so no character is taken from the source once 1048576 have been
  // read. Whatever follows is ignored.
  while (total < kMax && (ch = next()) != EOF) {
    ++total;
    if (ch == '\n') {
      flush(line);
    } else {
      line.push_back(static_cast<char>(ch));
    }
  }
  // Picks up a last line that has no newline. When the file does end in one, this adds just an
  // empty entry.
  flush(line);
  return lines;
}

// The entire token must be a finite number: "1.5x", "nan" and "1e999" are refused. On failure *out
// keeps its old value.
bool parse_double(const std::string& s, vrpn_float64* out) {
  errno = 0;
  char* end = NULL;
  double v = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// Accepts a whole decimal token in 0..max, so "-1" and "12a" fail. *out is written on success
// only.
bool parse_count(const std::string& s, long max, long* out) {
  errno = 0;
  char* end = NULL;
  long v = std::strtol(s.c_str(), &end, 10);
  if (end == s.c_str() || *end != '\0' || errno == ERANGE || v < 0 || v > max) return false;
  *out = v;
  return true;
}

bool normalise(vrpn_float64* q) {
  double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  // Written as a negated comparison so that a NaN length is refused too. On refusal q is
  // unchanged; otherwise (0, 0, 0, 2) becomes (0, 0, 0, 1).
  if (!(n > 1e-12)) return false;
  for (int i = 0; i < 4; ++i) q[i] /= n;
  return true;
}

// Largest sensor number a configuration entry may name.
const long kMaxConfiguredSensor = 1023;

// The two int32 words take 8 bytes together, so the float64 values after them start at offset 8.
void put_sensor_pair(char** p, vrpn_int32* room, vrpn_int32 s) {
  vrpn_buffer(p, room, s);
  vrpn_buffer(p, room, s);  // VRPN writes the sensor number into the filler word too
}

}  // namespace

vrpn_Tracker::vrpn_Tracker(const char* name, vrpn_Connection* c, const char* tracker_cfg_file_name)
    : vrpn_BaseClass(name, c),
      position_m_id(-1),
      velocity_m_id(-1),
      accel_m_id(-1),
      tracker2room_m_id(-1),
      unit2sensor_m_id(-1),
      request_t2r_m_id(-1),
      request_u2s_m_id(-1),
      workspace_m_id(-1),
      request_workspace_m_id(-1),
      update_rate_id(-1),
      reset_origin_m_id(-1),
      connection_dropped_m_id(-1),
      d_sensor(0),
      vel_quat_dt(0.0),
      acc_quat_dt(0.0),
      timestamp{0, 0},
      frame_count(0),
      num_sensors(1),
      unit2sensor(NULL),
      unit2sensor_quat(NULL),
      num_unit2sensors(0),
      status(vrpn_TRACKER_REPORT_READY),
      d_server_handlers(false) {
  // Has to come before the configuration lookup, which needs d_servicename, and before the
  // handlers, which need the message and sender ids.
  vrpn_BaseClass::init();
  set_identity(pos, d_quat);
  set_identity(vel, vel_quat);
  set_identity(acc, acc_quat);
  set_identity(tracker2room, tracker2room_quat);
  for (int i = 0; i < 3; ++i) {
    workspace_min[i] = -1.0;
    workspace_max[i] = 1.0;
  }
  // Gives sensor 0 an identity entry even when no configuration applies.
  ensure_enough_unit2sensors(1);

  const char* file = tracker_cfg_file_name != NULL ? tracker_cfg_file_name : kDefaultConfigFile;
  // Only a regular file: a FIFO (or a device) would block the constructor,
  // and so the whole program, on open or on read.
  nodvane::RegularFile config(file);
  if (config.state() == nodvane::RegularFile::State::NotRegular) {
    nodvane::writeDiagnosticLinef("vrpn_Tracker: \"%s\" is not a regular file; ignoring it", file);
  } else if (config.isOpen()) {
    // Only a negative result is an error. A file without an entry for this device returns 1, which
    // passes silently and leaves the identity transforms.
    if (read_config_entry(read_token_lines([&config] { return config.sbumpc(); }), d_servicename) < 0) {
      nodvane::writeDiagnosticLinef("vrpn_Tracker: error in \"%s\"; using identity transforms for %s", file,
                                    d_servicename != NULL ? d_servicename : "");
    }
  } else if (tracker_cfg_file_name != NULL) {
    // Reported only for a file the caller named; the default file may be absent without a message.
    nodvane::writeDiagnosticLinef("vrpn_Tracker: can't open config file \"%s\"", tracker_cfg_file_name);
  }

  if (d_connection != NULL && d_sender_id >= 0 && request_t2r_m_id >= 0) register_server_handlers();
}

vrpn_Tracker::~vrpn_Tracker() {
  delete[] unit2sensor;
  delete[] unit2sensor_quat;
}

// Needs a non-NULL d_connection. The ids are checked before any report is announced, so a failure
// returns -1 with nothing announced.
int vrpn_Tracker::register_types() {
  position_m_id = d_connection->register_message_type("vrpn_Tracker Pos_Quat");
  velocity_m_id = d_connection->register_message_type("vrpn_Tracker Velocity");
  accel_m_id = d_connection->register_message_type("vrpn_Tracker Acceleration");
  tracker2room_m_id = d_connection->register_message_type("vrpn_Tracker To_Room");
  unit2sensor_m_id = d_connection->register_message_type("vrpn_Tracker Unit_To_Sensor");
  request_t2r_m_id = d_connection->register_message_type("vrpn_Tracker Request_Tracker_To_Room");
  request_u2s_m_id = d_connection->register_message_type("vrpn_Tracker Request_Unit_To_Sensor");
  workspace_m_id = d_connection->register_message_type("vrpn_Tracker Workspace");
  request_workspace_m_id = d_connection->register_message_type("vrpn_Tracker Request_Tracker_Workspace");
  update_rate_id = d_connection->register_message_type("vrpn_Tracker set_update_rate");
  reset_origin_m_id = d_connection->register_message_type("vrpn_Tracker Reset_Origin");
  connection_dropped_m_id = d_connection->register_message_type(vrpn_dropped_connection);
  const vrpn_int32 ids[] = {position_m_id,          velocity_m_id,    accel_m_id,       tracker2room_m_id,
                            unit2sensor_m_id,       request_t2r_m_id, request_u2s_m_id, workspace_m_id,
                            request_workspace_m_id, update_rate_id,   reset_origin_m_id};
  for (vrpn_int32 id : ids) {
    if (id < 0) return -1;
  }
  // What the tracker sends itself; the requests, set_update_rate and
  // Reset_Origin come from clients.
  for (vrpn_int32 id :
       {position_m_id, velocity_m_id, accel_m_id, tracker2room_m_id, unit2sensor_m_id, workspace_m_id}) {
    d_connection->register_device_report(d_sender_id, id);
  }
  return 0;
}

int vrpn_Tracker::register_server_handlers() {
  // A second call returns 0 without registering again; otherwise each request would be answered
  // twice.
  if (d_connection == NULL || d_server_handlers) return d_connection == NULL ? -1 : 0;
  int r = 0;
  r |= register_autodeleted_handler(request_t2r_m_id, handle_t2r_request, this, d_sender_id);
  r |= register_autodeleted_handler(request_u2s_m_id, handle_u2s_request, this, d_sender_id);
  r |= register_autodeleted_handler(request_workspace_m_id, handle_workspace_request, this, d_sender_id);
  // Set even if one registration failed, so that unregister_server_handlers() still removes those
  // that succeeded. The results are 0 or -1, so OR-ing them gives -1 if any failed, and all three
  // are attempted.
  d_server_handlers = true;
  return r == 0 ? 0 : -1;
}

void vrpn_Tracker::unregister_server_handlers() {
  if (!d_server_handlers) return;
  unregister_autodeleted_handler(request_t2r_m_id, handle_t2r_request, this, d_sender_id);
  unregister_autodeleted_handler(request_u2s_m_id, handle_u2s_request, this, d_sender_id);
  unregister_autodeleted_handler(request_workspace_m_id, handle_workspace_request, this, d_sender_id);
  d_server_handlers = false;
}

// Grows both tables together and never shrinks them. Going from 1 entry to 6 copies entry 0 and
// sets entries 1 to 5 to identity. Pointers into the old tables are invalid after growth.
bool vrpn_Tracker::ensure_enough_unit2sensors(unsigned num) {
  if (num <= num_unit2sensors) return true;
  vrpn_Tracker_Pos* p = new (std::nothrow) vrpn_Tracker_Pos[num];
  vrpn_Tracker_Quat* q = new (std::nothrow) vrpn_Tracker_Quat[num];
  // Both allocations are checked before the old tables are touched, so a failure leaves the
  // existing transforms usable. Deleting the NULL one of the pair does nothing.
  if (p == NULL || q == NULL) {
    delete[] p;
    delete[] q;
    return false;
  }
  for (unsigned i = 0; i < num; ++i) {
    if (i < num_unit2sensors) {
      std::memcpy(p[i], unit2sensor[i], sizeof(vrpn_Tracker_Pos));
      std::memcpy(q[i], unit2sensor_quat[i], sizeof(vrpn_Tracker_Quat));
    } else {
      set_identity(p[i], q[i]);
    }
  }
  delete[] unit2sensor;
  delete[] unit2sensor_quat;
  unit2sensor = p;
  unit2sensor_quat = q;
  num_unit2sensors = num;
  return true;
}

// Reads from the current position to the end or the size limit and does not close the file.
// Returns 0 when an entry was applied, 1 when none names this tracker, and -1 on an error.
int vrpn_Tracker::read_config_file(FILE* config_file, const char* tracker_name) {
  if (config_file == NULL) return -1;
  return read_config_entry(read_token_lines([config_file] { return std::fgetc(config_file); }), tracker_name);
}

int vrpn_Tracker::read_config_entry(const std::vector<std::vector<std::string>>& lines, const char* tracker_name) {
  if (tracker_name == NULL) return -1;
  std::string name(tracker_name);
  // Reduces the name to its device part: "*Tracker0@host" becomes "Tracker0".
  if (!name.empty() && name[0] == '*') name.erase(0, 1);
  std::size_t at = name.find('@');
  if (at != std::string::npos) name.erase(at);

  std::size_t line = 0;
  // The entry's name may carry a location ("Tracker0@host"); only the device part counts.
  auto names_us = [&name](const std::vector<std::string>& tokens) {
    return !tokens.empty() && tokens[0].substr(0, tokens[0].find('@')) == name;
  };
  while (line < lines.size() && !names_us(lines[line])) ++line;
  // No entry is not an error, and the current transforms stay as they are. When several entries
  // carry the name, the search above stops at the first.
  if (line == lines.size()) return 1;

  // The entry's numbers follow the name, spread over any number of lines.
  std::vector<std::string> tokens(lines[line].begin() + 1, lines[line].end());
  // Runs parallel to tokens and keeps each token's line number, counted from 1, for fail().
  std::vector<std::size_t> token_line(tokens.size(), line + 1);
  // Everything up to the end of the file is gathered, including later trackers' entries. The
  // sensor count decides where parsing stops, so those extra tokens are never looked at.
  for (std::size_t l = line + 1; l < lines.size(); ++l) {
    for (const std::string& t : lines[l]) {
      tokens.push_back(t);
      token_line.push_back(l + 1);
    }
  }
  std::size_t k = 0;
  // Captures k by reference, so the message gives the line of the token parsing has reached, or
  // the last line when the tokens ran out.
  auto fail = [&](const char* what) {
    nodvane::writeDiagnosticLinef("vrpn_Tracker: config entry for %s: %s (line %zu)", name.c_str(), what,
                                  k < token_line.size() ? token_line[k] : lines.size());
    return -1;
  };
  // Advances k past each number read and leaves it on the token that failed. The position uses
  // tokens 0 to 2, the quaternion 3 to 6 and the count 7; the first sensor entry is 8 to 15 and
  // the next starts at 16.
  auto take = [&](vrpn_float64* v, int n) {
    for (int i = 0; i < n; ++i, ++k) {
      if (k >= tokens.size() || !parse_double(tokens[k], &v[i])) return false;
    }
    return true;
  };

  vrpn_float64 t2r[3], t2rq[4];
  if (!take(t2r, 3)) return fail("expected three numbers for the tracker-to-room position");
  if (!take(t2rq, 4)) return fail("expected four numbers for the tracker-to-room quaternion");
  if (!normalise(t2rq)) return fail("the tracker-to-room quaternion is zero");
  long count = 0;
  // The limit is one above the largest sensor number, since numbers 0 to 1023 make 1024 entries.
  if (k >= tokens.size() || !parse_count(tokens[k], kMaxConfiguredSensor + 1, &count)) {
    return fail("expected the number of sensor entries (0..1024)");
  }
  ++k;
  struct Entry {
    long sensor;
    vrpn_float64 p[3], q[4];
  };
  // Entries are collected here first, so a mistake in a later one leaves the stored transforms
  // untouched.
  std::vector<Entry> entries;
  for (long e = 0; e < count; ++e) {
    Entry en;
    if (k >= tokens.size() || !parse_count(tokens[k], kMaxConfiguredSensor, &en.sensor)) {
      return fail("expected a sensor number (0..1023)");
    }
    ++k;
    if (!take(en.p, 3)) return fail("expected three numbers for a unit-to-sensor position");
    if (!take(en.q, 4)) return fail("expected four numbers for a unit-to-sensor quaternion");
    if (!normalise(en.q)) return fail("a unit-to-sensor quaternion is zero");
    entries.push_back(en);
  }

  std::memcpy(tracker2room, t2r, sizeof(t2r));
  std::memcpy(tracker2room_quat, t2rq, sizeof(t2rq));
  for (const Entry& en : entries) {
    // The table is indexed by sensor number, so sensor 3 needs 4 slots, and unnamed ones in a new
    // gap are identity. If a sensor is listed twice, the later entry wins.
    if (!ensure_enough_unit2sensors(static_cast<unsigned>(en.sensor) + 1)) return fail("out of memory");
    std::memcpy(unit2sensor[en.sensor], en.p, sizeof(en.p));
    std::memcpy(unit2sensor_quat[en.sensor], en.q, sizeof(en.q));
  }
  return 0;
}

void vrpn_Tracker::print_latest_report() {
  std::printf("----------------------------------------------------\n");
  std::printf("Sensor    :%d\n", d_sensor);
  // The types of the timeval fields differ between platforms, so both are cast to match %ld.
  std::printf("Timestamp :%ld:%ld\n", static_cast<long>(timestamp.tv_sec), static_cast<long>(timestamp.tv_usec));
  std::printf("Pos       :%lf, %lf, %lf\n", pos[0], pos[1], pos[2]);
  std::printf("Quat      :%lf, %lf, %lf, %lf\n", d_quat[0], d_quat[1], d_quat[2], d_quat[3]);
}

void vrpn_Tracker::get_local_t2r(vrpn_float64* vec, vrpn_float64* quat) {
  std::memcpy(vec, tracker2room, sizeof(tracker2room));
  std::memcpy(quat, tracker2room_quat, sizeof(tracker2room_quat));
}

// A negative number or a sensor without a stored transform yields identity, so callers need no
// error path.
void vrpn_Tracker::get_local_u2s(vrpn_int32 s, vrpn_float64* vec, vrpn_float64* quat) {
  if (s >= 0 && static_cast<unsigned>(s) < num_unit2sensors) {
    std::memcpy(vec, unit2sensor[s], sizeof(vrpn_Tracker_Pos));
    std::memcpy(quat, unit2sensor_quat[s], sizeof(vrpn_Tracker_Quat));
  } else {
    set_identity(vec, quat);
  }
}

// Writes 8 + 24 + 32 = 64 bytes for the sensor in d_sensor. The returned length is what was
// consumed from room, and buf must hold vrpn_TRACKER_POS_QUAT_LEN bytes.
int vrpn_Tracker::encode_to(char* buf) {
  char* p = buf;
  vrpn_int32 room = vrpn_TRACKER_POS_QUAT_LEN;
  put_sensor_pair(&p, &room, d_sensor);
  for (int i = 0; i < 3; ++i) vrpn_buffer(&p, &room, pos[i]);
  for (int i = 0; i < 4; ++i) vrpn_buffer(&p, &room, d_quat[i]);
  return vrpn_TRACKER_POS_QUAT_LEN - room;
}

int vrpn_Tracker::encode_vel_to(char* buf) {
  char* p = buf;
  vrpn_int32 room = vrpn_TRACKER_VEL_LEN;
  put_sensor_pair(&p, &room, d_sensor);
  for (int i = 0; i < 3; ++i) vrpn_buffer(&p, &room, vel[i]);
  for (int i = 0; i < 4; ++i) vrpn_buffer(&p, &room, vel_quat[i]);
  // The time interval belonging to vel_quat follows it, which makes this payload 8 bytes longer
  // than the position one.
  vrpn_buffer(&p, &room, vel_quat_dt);
  return vrpn_TRACKER_VEL_LEN - room;
}

int vrpn_Tracker::encode_acc_to(char* buf) {
  char* p = buf;
  vrpn_int32 room = vrpn_TRACKER_ACC_LEN;
  put_sensor_pair(&p, &room, d_sensor);
  for (int i = 0; i < 3; ++i) vrpn_buffer(&p, &room, acc[i]);
  for (int i = 0; i < 4; ++i) vrpn_buffer(&p, &room, acc_quat[i]);
  vrpn_buffer(&p, &room, acc_quat_dt);
  return vrpn_TRACKER_ACC_LEN - room;
}

// The transform applies to the whole tracker, so no sensor words are written and the payload is 7
// * 8 = 56 bytes.
int vrpn_Tracker::encode_tracker2room_to(char* buf) {
  char* p = buf;
  vrpn_int32 room = vrpn_TRACKER_T2R_LEN;
  for (int i = 0; i < 3; ++i) vrpn_buffer(&p, &room, tracker2room[i]);
  for (int i = 0; i < 4; ++i) vrpn_buffer(&p, &room, tracker2room_quat[i]);
  return vrpn_TRACKER_T2R_LEN - room;
}

int vrpn_Tracker::encode_unit2sensor_to(char* buf) {
  char* p = buf;
  vrpn_int32 room = vrpn_TRACKER_U2S_LEN;
  vrpn_float64 v[3], q[4];
  get_local_u2s(d_sensor, v, q);
  vrpn_buffer(&p, &room, d_sensor);
  // The filler word is zero here, unlike the repeated sensor number from put_sensor_pair().
  vrpn_buffer(&p, &room, static_cast<vrpn_int32>(0));
  for (int i = 0; i < 3; ++i) vrpn_buffer(&p, &room, v[i]);
  for (int i = 0; i < 4; ++i) vrpn_buffer(&p, &room, q[i]);
  return vrpn_TRACKER_U2S_LEN - room;
}

int vrpn_Tracker::encode_workspace_to(char* buf) {
  char* p = buf;
  vrpn_int32 room = vrpn_TRACKER_WORKSPACE_LEN;
  for (int i = 0; i < 3; ++i) vrpn_buffer(&p, &room, workspace_min[i]);
  for (int i = 0; i < 3; ++i) vrpn_buffer(&p, &room, workspace_max[i]);
  return vrpn_TRACKER_WORKSPACE_LEN - room;
}

// Runs when a client asks for the transform. The reply carries the current time, not the timestamp
// of the last tracker report. Handlers are registered only with a connection, so d_connection is
// not tested here.
int VRPN_CALLBACK vrpn_Tracker::handle_t2r_request(void* userdata, vrpn_HANDLERPARAM) {
  vrpn_Tracker* me = static_cast<vrpn_Tracker*>(userdata);
  char buf[vrpn_TRACKER_T2R_LEN];
  struct timeval now;
  vrpn_gettimeofday(&now, NULL);
  int len = me->encode_tracker2room_to(buf);
  if (me->d_connection->pack_message(len, now, me->tracker2room_m_id, me->d_sender_id, buf, vrpn_CONNECTION_RELIABLE) !=
      0) {
    nodvane::writeDiagnosticLine("vrpn_Tracker: cannot write t2r message: tossing");
  }
  return 0;
}

int VRPN_CALLBACK vrpn_Tracker::handle_u2s_request(void* userdata, vrpn_HANDLERPARAM) {
  vrpn_Tracker* me = static_cast<vrpn_Tracker*>(userdata);
  char buf[vrpn_TRACKER_U2S_LEN];
  struct timeval now;
  vrpn_gettimeofday(&now, NULL);
  // encode_unit2sensor_to() reads d_sensor, so the loop borrows that field. Without the restore at
  // the end, the next position report would name the wrong sensor.
  const vrpn_int32 saved = me->d_sensor;
  const vrpn_int32 n = me->num_sensors > 0 ? me->num_sensors : 0;
  // One request brings one message per sensor: num_sensors = 3 sends sensors 0, 1 and 2, with
  // identity for those not configured.
  for (vrpn_int32 s = 0; s < n; ++s) {
    me->d_sensor = s;
    int len = me->encode_unit2sensor_to(buf);
    if (me->d_connection->pack_message(len, now, me->unit2sensor_m_id, me->d_sender_id, buf,
                                       vrpn_CONNECTION_RELIABLE) != 0) {
      nodvane::writeDiagnosticLine("vrpn_Tracker: cannot write u2s message: tossing");
      // Leaves only the loop, so d_sensor is still restored after a failed send.
      break;
    }
  }
  me->d_sensor = saved;
  return 0;
}

int VRPN_CALLBACK vrpn_Tracker::handle_workspace_request(void* userdata, vrpn_HANDLERPARAM) {
  vrpn_Tracker* me = static_cast<vrpn_Tracker*>(userdata);
  char buf[vrpn_TRACKER_WORKSPACE_LEN];
  struct timeval now;
  vrpn_gettimeofday(&now, NULL);
  // Six float64 values, minimum corner first, make 48 bytes. They are -1 and 1 on each axis unless
  // changed after construction.
  int len = me->encode_workspace_to(buf);
  if (me->d_connection->pack_message(len, now, me->workspace_m_id, me->d_sender_id, buf, vrpn_CONNECTION_RELIABLE) !=
      0) {
    nodvane::writeDiagnosticLine("vrpn_Tracker: cannot write workspace message: tossing");
  }
  return 0;
}
