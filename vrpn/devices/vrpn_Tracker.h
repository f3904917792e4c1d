// vrpn_Tracker: the base of tracker devices, server and remote. Holds the
// latest report (d_sensor, pos, d_quat, timestamp, velocity, acceleration),
// the tracker-to-room and unit-to-sensor transforms and the workspace, and
// encodes them in VRPN's wire format (big-endian; docs/vrpn-protocol.md,
// section 8.2).
//
// Every tracker registers the eleven "vrpn_Tracker ..." message types in
// VRPN's order. A tracker server answers "Request_Tracker_To_Room",
// "Request_Unit_To_Sensor" and "Request_Tracker_Workspace" with To_Room,
// one Unit_To_Sensor per sensor, and Workspace (RELIABLE).
//
// Configuration file: when a file name is given, or else when
// "vrpn_Tracker.cfg" exists in the working directory, the constructor
// reads the tracker-to-room and unit-to-sensor transforms for this
// tracker's name from it (see read_config_file). A missing file is not an
// error and prints nothing; one that is not a regular file (a FIFO would
// block) is ignored with one line on stderr.
//
// Threading: one thread, the connection's.

#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "vrpn_BaseClass.h"
#include "vrpn_Connection.h"
#include "vrpn_Shared.h"

#define vrpn_ALL_SENSORS (-1)

// Status values, as VRPN's.
#define vrpn_TRACKER_SYNCING (3)
#define vrpn_TRACKER_AWAITING_STATION (2)
#define vrpn_TRACKER_REPORT_READY (1)
#define vrpn_TRACKER_PARTIAL (0)
#define vrpn_TRACKER_RESETTING (-1)
#define vrpn_TRACKER_FAIL (-2)

// Payload sizes of the tracker messages; the remote accepts exactly these.
#define vrpn_TRACKER_POS_QUAT_LEN 64
#define vrpn_TRACKER_VEL_LEN 72
#define vrpn_TRACKER_ACC_LEN 72
#define vrpn_TRACKER_T2R_LEN 56
#define vrpn_TRACKER_U2S_LEN 64
#define vrpn_TRACKER_WORKSPACE_LEN 48

typedef vrpn_float64 vrpn_Tracker_Pos[3];
typedef vrpn_float64 vrpn_Tracker_Quat[4];

class vrpn_Tracker : public vrpn_BaseClass {
 public:
  // tracker_cfg_file_name NULL means "vrpn_Tracker.cfg" in the working
  // directory, read only when present.
  vrpn_Tracker(const char* name, vrpn_Connection* c = NULL, const char* tracker_cfg_file_name = NULL);
  virtual ~vrpn_Tracker();

  // Reads the entry for `tracker_name` (the device name; anything from '@'
  // on is ignored) from an open configuration file. Format, one token
  // stream, '#' to the end of a line is a comment:
  //
  //   <tracker name>
  //   <t2r px> <py> <pz>   <t2r qx> <qy> <qz> <qw>
  //   <number of sensor entries N>
  //   N times:  <sensor> <u2s px> <py> <pz>  <u2s qx> <qy> <qz> <qw>
  //
  // Several trackers may have entries in one file; each entry starts with a
  // line whose first token is the name (a "@location" after it is ignored). Quaternions are x, y, z, w and are
  // normalised on reading. Returns 0 when the entry was read, 1 when the
  // file has no entry for this tracker, -1 for a malformed entry (a message
  // names the problem; the transforms stay as they were).
  int read_config_file(FILE* config_file, const char* tracker_name);

  // One line per report kind on standard output, for debugging.
  void print_latest_report();

  // Installs the handlers that answer the three Request_* messages. Called
  // by the constructor; a remote removes them again.
  virtual int register_server_handlers();

  void get_local_t2r(vrpn_float64* vec, vrpn_float64* quat);
  // For a sensor without its own entry: the identity transform.
  void get_local_u2s(vrpn_int32 sensor, vrpn_float64* vec, vrpn_float64* quat);

  static int VRPN_CALLBACK handle_t2r_request(void* userdata, vrpn_HANDLERPARAM p);
  static int VRPN_CALLBACK handle_u2s_request(void* userdata, vrpn_HANDLERPARAM p);
  static int VRPN_CALLBACK handle_workspace_request(void* userdata, vrpn_HANDLERPARAM p);

 protected:
  vrpn_int32 position_m_id;            // "vrpn_Tracker Pos_Quat"
  vrpn_int32 velocity_m_id;            // "vrpn_Tracker Velocity"
  vrpn_int32 accel_m_id;               // "vrpn_Tracker Acceleration"
  vrpn_int32 tracker2room_m_id;        // "vrpn_Tracker To_Room"
  vrpn_int32 unit2sensor_m_id;         // "vrpn_Tracker Unit_To_Sensor"
  vrpn_int32 request_t2r_m_id;         // "vrpn_Tracker Request_Tracker_To_Room"
  vrpn_int32 request_u2s_m_id;         // "vrpn_Tracker Request_Unit_To_Sensor"
  vrpn_int32 workspace_m_id;           // "vrpn_Tracker Workspace"
  vrpn_int32 request_workspace_m_id;   // "vrpn_Tracker Request_Tracker_Workspace"
  vrpn_int32 update_rate_id;           // "vrpn_Tracker set_update_rate"
  vrpn_int32 reset_origin_m_id;        // "vrpn_Tracker Reset_Origin"
  vrpn_int32 connection_dropped_m_id;  // the connection's dropped-connection event

  // The latest report.
  vrpn_int32 d_sensor;
  vrpn_float64 pos[3], d_quat[4];  // quaternion x, y, z, w
  vrpn_float64 vel[3], vel_quat[4], vel_quat_dt;
  vrpn_float64 acc[3], acc_quat[4], acc_quat_dt;
  struct timeval timestamp;  // zero until set
  vrpn_int32 frame_count;

  vrpn_float64 tracker2room[3], tracker2room_quat[4];  // identity unless configured
  vrpn_int32 num_sensors;                              // for Unit_To_Sensor answers; default 1
  vrpn_Tracker_Pos* unit2sensor;                       // num_unit2sensors entries, owned
  vrpn_Tracker_Quat* unit2sensor_quat;                 // num_unit2sensors entries, owned
  unsigned num_unit2sensors;
  vrpn_float64 workspace_min[3], workspace_max[3];  // default -1 .. +1 on each axis
  int status;

  virtual int register_types();

  // Encoders: write the payload at `buf` (room for at least the returned
  // number of bytes, 72 at most) and return its length.
  virtual int encode_to(char* buf);               // Pos_Quat, 64 bytes
  virtual int encode_vel_to(char* buf);           // Velocity, 72 bytes
  virtual int encode_acc_to(char* buf);           // Acceleration, 72 bytes
  virtual int encode_tracker2room_to(char* buf);  // To_Room, 56 bytes
  virtual int encode_unit2sensor_to(char* buf);   // Unit_To_Sensor for `d_sensor`, 64 bytes
  virtual int encode_workspace_to(char* buf);     // Workspace, 48 bytes

  // Ensures entries for sensors 0..num-1 exist (new ones are identity).
  bool ensure_enough_unit2sensors(unsigned num);
  void unregister_server_handlers();

 private:
  // read_config_file on a file already split into lines of tokens.
  int read_config_entry(const std::vector<std::vector<std::string>>& lines, const char* tracker_name);

  bool d_server_handlers;
};

#include "vrpn_Tracker_Remote.h"
#include "vrpn_Tracker_Server.h"
