/*
 * Supplies the two ends a device test needs: message bytes to feed in, and ways past the protected
 * members of the device classes. Bytes come either from a capture file, parsed by loadMessage, or
 * from Payload, which builds them by hand; both become a vrpn_HANDLERPARAM through one of the two
 * param functions. The remote probes pass that straight to the decoding handlers, with no network
 * between, while the server probes expose encoders, ids and report fields. Recorder works the
 * other way round and collects what a connection delivers. A vrpn_HANDLERPARAM made here only
 * points into its vector, so the vector has to outlive the handler call.
 */
#pragma once
// Helpers for the device tests: captured messages and probes that expose
// the protected parts of the device classes.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "vrpn_Analog.h"
#include "vrpn_Analog_Output.h"
#include "vrpn_Button.h"
#include "vrpn_Connection.h"
#include "vrpn_Tracker.h"

namespace devtest {

// One message of a capture file: header fields and the unpadded payload.
struct CapturedMessage {
  uint32_t len = 0;
  struct timeval time {};
  int32_t sender = 0;
  int32_t type = 0;
  std::vector<char> payload;

  // The captured sender and type are ids of the recorded stream, so they are not carried over; the
  // caller passes the ids the handler should see. The buffer points into payload and is valid only
  // while this message lives and its payload is unchanged.
  vrpn_HANDLERPARAM param(vrpn_int32 local_type = 0, vrpn_int32 local_sender = 0) const {
    vrpn_HANDLERPARAM p;
    p.type = local_type;
    p.sender = local_sender;
    p.msg_time = time;
    p.payload_len = static_cast<vrpn_int32>(payload.size());
    p.buffer = payload.data();
    return p;
  }
};

// Each byte is widened to uint32_t before the shift, so a first byte of 0x80 or more does not run
// into the sign bit of an int. Example: 00 00 01 2c gives 256 + 44 = 300.
inline uint32_t be32(const unsigned char* b) {
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

#ifdef NODVANE_TEST_DATA
inline CapturedMessage loadMessage(const std::string& file) {
  std::ifstream in(std::string(NODVANE_TEST_DATA) + "/vrpn/" + file, std::ios::binary);
  // A file that cannot be opened yields no bytes here, so the size check that follows reports
  // missing and short files alike.
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 24) throw std::runtime_error("test vector missing or short: " + file);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes.data());
  CapturedMessage m;
  m.len = be32(b);
  m.time.tv_sec = static_cast<time_t>(be32(b + 4));
  m.time.tv_usec = static_cast<suseconds_t>(be32(b + 8));
  m.sender = static_cast<int32_t>(be32(b + 12));
  m.type = static_cast<int32_t>(be32(b + 16));
  // The length counts the 24 header bytes plus the payload without padding. Both bounds are needed
  // before the iterators below are formed: a length of 29 takes the 5 bytes from offset 24, and
  // whatever follows them in the file is left out.
  if (m.len < 24 || m.len > bytes.size()) throw std::runtime_error("bad length in " + file);
  m.payload.assign(bytes.begin() + 24, bytes.begin() + m.len);
  return m;
}
#endif

// Unlike CapturedMessage::param this takes loose bytes and a fixed default time. Passing a
// temporary vector works only if the handler runs within the same full expression, since the
// buffer is not copied.
inline vrpn_HANDLERPARAM param(const std::vector<char>& payload, struct timeval t = {1, 2}) {
  vrpn_HANDLERPARAM p;
  p.type = 0;
  p.sender = 0;
  p.msg_time = t;
  p.payload_len = static_cast<vrpn_int32>(payload.size());
  p.buffer = payload.data();
  return p;
}

// Big-endian payload builder for hand-made (often malformed) messages.
struct Payload {
  std::vector<char> bytes;
  Payload& i32(int32_t v) {
    // Going through uint32_t makes the shifts of a negative value well defined: -2 is appended as
    // ff ff ff fe, highest byte first.
    for (int s = 24; s >= 0; s -= 8) bytes.push_back(static_cast<char>((static_cast<uint32_t>(v) >> s) & 0xff));
    return *this;
  }
  Payload& f64(double v) {
    uint64_t u;
    // Copying the bits into an integer lets the loop below emit them highest byte first whatever
    // the host's byte order; 1.0 becomes 3f f0 followed by six zero bytes.
    std::memcpy(&u, &v, 8);
    for (int s = 56; s >= 0; s -= 8) bytes.push_back(static_cast<char>((u >> s) & 0xff));
    return *this;
  }
  Payload& raw(size_t n, char c = 0) {
    bytes.insert(bytes.end(), n, c);
    return *this;
  }
};

// A tracker with its report fields and encoders in reach.
class TrackerProbe : public vrpn_Tracker_Server {
 public:
  TrackerProbe(const char* name, vrpn_Connection* c, vrpn_int32 sensors = 1) : vrpn_Tracker_Server(name, c, sensors) {}
  using vrpn_Tracker::acc;
  using vrpn_Tracker::acc_quat;
  using vrpn_Tracker::acc_quat_dt;
  using vrpn_Tracker::d_quat;
  using vrpn_Tracker::d_sensor;
  using vrpn_Tracker::encode_acc_to;
  using vrpn_Tracker::encode_to;
  using vrpn_Tracker::encode_tracker2room_to;
  using vrpn_Tracker::encode_unit2sensor_to;
  using vrpn_Tracker::encode_vel_to;
  using vrpn_Tracker::encode_workspace_to;
  using vrpn_Tracker::num_unit2sensors;
  using vrpn_Tracker::pos;
  using vrpn_Tracker::position_m_id;
  using vrpn_Tracker::timestamp;
  using vrpn_Tracker::tracker2room;
  using vrpn_Tracker::tracker2room_quat;
  using vrpn_Tracker::unit2sensor;
  using vrpn_Tracker::unit2sensor_quat;
  using vrpn_Tracker::vel;
  using vrpn_Tracker::vel_quat;
  using vrpn_Tracker::vel_quat_dt;
};

// Each method hands one message to a protected handler and returns the handler's result. The cast
// to vrpn_Tracker_Remote comes first because the handler receives an untyped pointer and must get
// the address of that base class.
class TrackerRemoteProbe : public vrpn_Tracker_Remote {
 public:
  explicit TrackerRemoteProbe(const char* name, vrpn_Connection* c = NULL) : vrpn_Tracker_Remote(name, c) {}
  int posQuat(vrpn_HANDLERPARAM p) { return handle_change_message(static_cast<vrpn_Tracker_Remote*>(this), p); }
  int velocity(vrpn_HANDLERPARAM p) { return handle_vel_change_message(static_cast<vrpn_Tracker_Remote*>(this), p); }
  int accel(vrpn_HANDLERPARAM p) { return handle_acc_change_message(static_cast<vrpn_Tracker_Remote*>(this), p); }
  int toRoom(vrpn_HANDLERPARAM p) {
    return handle_tracker2room_change_message(static_cast<vrpn_Tracker_Remote*>(this), p);
  }
  int unitToSensor(vrpn_HANDLERPARAM p) {
    return handle_unit2sensor_change_message(static_cast<vrpn_Tracker_Remote*>(this), p);
  }
  int workspace(vrpn_HANDLERPARAM p) {
    return handle_workspace_change_message(static_cast<vrpn_Tracker_Remote*>(this), p);
  }
};

class AnalogProbe : public vrpn_Analog_Server {
 public:
  AnalogProbe(const char* name, vrpn_Connection* c, vrpn_int32 n = vrpn_CHANNEL_MAX) : vrpn_Analog_Server(name, c, n) {}
  using vrpn_Analog::channel_m_id;
  using vrpn_Analog::encode_to;
  using vrpn_Analog::num_channel;
  using vrpn_Analog::timestamp;
};

class AnalogRemoteProbe : public vrpn_Analog_Remote {
 public:
  explicit AnalogRemoteProbe(const char* name, vrpn_Connection* c = NULL) : vrpn_Analog_Remote(name, c) {}
  int channelMessage(vrpn_HANDLERPARAM p) { return handle_change_message(static_cast<vrpn_Analog_Remote*>(this), p); }
};

class AnalogOutputProbe : public vrpn_Analog_Output_Server {
 public:
  AnalogOutputProbe(const char* name, vrpn_Connection* c, vrpn_int32 n = vrpn_CHANNEL_MAX)
      : vrpn_Analog_Output_Server(name, c, n) {}
  using vrpn_Analog_Output::encode_num_channels_to;
  using vrpn_Analog_Output::report_num_channels_m_id;
  using vrpn_Analog_Output::request_channels_m_id;
  using vrpn_Analog_Output::request_m_id;
  using vrpn_BaseClassUnique::d_text_message_id;
};

// Records every message of one type that reaches a connection's handlers.
struct Recorder {
  struct Seen {
    vrpn_int32 sender;
    struct timeval time;
    std::vector<char> payload;
  };
  std::vector<Seen> seen;
  static int VRPN_CALLBACK handler(void* userdata, vrpn_HANDLERPARAM p) {
    // The payload is copied, so an entry stays readable after the handler has returned and the
    // connection has reused its buffer.
    static_cast<Recorder*>(userdata)->seen.push_back(
        Seen{p.sender, p.msg_time, std::vector<char>(p.buffer, p.buffer + p.payload_len)});
    return 0;
  }
  // The connection keeps this object's address as userdata and nothing here unregisters it, so the
  // Recorder must neither move nor die while the connection can still deliver.
  void attach(vrpn_Connection* c, const char* type_name) {
    c->register_handler(c->register_message_type(type_name), handler, this);
  }
};

}  // namespace devtest
