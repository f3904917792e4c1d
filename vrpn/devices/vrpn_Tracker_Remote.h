// vrpn_Tracker_Remote: a client of a tracker device. Decodes the tracker
// messages and calls the handlers registered for them.
//
// Length checks are strict, as VRPN's client: Pos_Quat must be 64 bytes,
// Velocity and Acceleration 72, To_Room 56, Unit_To_Sensor 64, Workspace
// 48, and the sensor number must not be negative. A message that breaks
// this is refused with a message on standard error and the handler
// returns -1, which drops the link it came from.
//
// Threading: one thread; handlers run inside mainloop() (or, on a server
// connection in the same process, inside the device's send).
// The base header first: it includes this one at its end, after the base class.
// Hence an include guard placed after that include: no place for #pragma once
// works for both orders of inclusion (base first, or this header first).
#include "vrpn_Tracker.h"
#ifndef VRPN_TRACKER_REMOTE_H
#define VRPN_TRACKER_REMOTE_H

#include <map>

struct vrpn_TRACKERCB {
  struct timeval msg_time;  // the report's own time stamp
  vrpn_int32 sensor;
  vrpn_float64 pos[3];
  vrpn_float64 quat[4];  // x, y, z, w
};
typedef void(VRPN_CALLBACK* vrpn_TRACKERCHANGEHANDLER)(void* userdata, const vrpn_TRACKERCB info);

struct vrpn_TRACKERVELCB {
  struct timeval msg_time;
  vrpn_int32 sensor;
  vrpn_float64 vel[3];
  vrpn_float64 vel_quat[4];
  vrpn_float64 vel_quat_dt;
};
typedef void(VRPN_CALLBACK* vrpn_TRACKERVELCHANGEHANDLER)(void* userdata, const vrpn_TRACKERVELCB info);

struct vrpn_TRACKERACCCB {
  struct timeval msg_time;
  vrpn_int32 sensor;
  vrpn_float64 acc[3];
  vrpn_float64 acc_quat[4];
  vrpn_float64 acc_quat_dt;
};
typedef void(VRPN_CALLBACK* vrpn_TRACKERACCCHANGEHANDLER)(void* userdata, const vrpn_TRACKERACCCB info);

struct vrpn_TRACKERTRACKER2ROOMCB {
  struct timeval msg_time;
  vrpn_float64 tracker2room[3];
  vrpn_float64 tracker2room_quat[4];
};
typedef void(VRPN_CALLBACK* vrpn_TRACKERTRACKER2ROOMCHANGEHANDLER)(void* userdata,
                                                                   const vrpn_TRACKERTRACKER2ROOMCB info);

struct vrpn_TRACKERUNIT2SENSORCB {
  struct timeval msg_time;
  vrpn_int32 sensor;
  vrpn_float64 unit2sensor[3];
  vrpn_float64 unit2sensor_quat[4];
};
typedef void(VRPN_CALLBACK* vrpn_TRACKERUNIT2SENSORCHANGEHANDLER)(void* userdata, const vrpn_TRACKERUNIT2SENSORCB info);

struct vrpn_TRACKERWORKSPACECB {
  struct timeval msg_time;
  vrpn_float64 workspace_min[3];
  vrpn_float64 workspace_max[3];
};
typedef void(VRPN_CALLBACK* vrpn_TRACKERWORKSPACECHANGEHANDLER)(void* userdata, const vrpn_TRACKERWORKSPACECB info);

class vrpn_Tracker_Remote : public vrpn_Tracker {
 public:
  // "Tracker0@host[:port]" opens a client connection; with `c`, listens on
  // it (e.g. the server connection of this process).
  vrpn_Tracker_Remote(const char* name, vrpn_Connection* c = NULL);
  virtual ~vrpn_Tracker_Remote();

  // Requests to the server (RELIABLE). Return 0, or -1 with no connection
  // or a refused message.
  virtual int request_t2r_xform();
  virtual int request_u2s_xform();
  virtual int request_workspace();
  virtual int set_update_rate(vrpn_float64 samplesPerSecond);
  virtual int reset_origin();

  // The connection's mainloop(), then client_mainloop().
  virtual void mainloop();

  // sensor vrpn_ALL_SENSORS (-1) = every sensor; handlers for all sensors
  // are called before those for the report's own sensor. Return 0, or -1
  // for a NULL handler, a sensor below -1, or (unregister) no such entry.
  virtual int register_change_handler(void* userdata, vrpn_TRACKERCHANGEHANDLER handler,
                                      vrpn_int32 sensor = vrpn_ALL_SENSORS);
  virtual int unregister_change_handler(void* userdata, vrpn_TRACKERCHANGEHANDLER handler,
                                        vrpn_int32 sensor = vrpn_ALL_SENSORS);
  virtual int register_change_handler(void* userdata, vrpn_TRACKERVELCHANGEHANDLER handler,
                                      vrpn_int32 sensor = vrpn_ALL_SENSORS);
  virtual int unregister_change_handler(void* userdata, vrpn_TRACKERVELCHANGEHANDLER handler,
                                        vrpn_int32 sensor = vrpn_ALL_SENSORS);
  virtual int register_change_handler(void* userdata, vrpn_TRACKERACCCHANGEHANDLER handler,
                                      vrpn_int32 sensor = vrpn_ALL_SENSORS);
  virtual int unregister_change_handler(void* userdata, vrpn_TRACKERACCCHANGEHANDLER handler,
                                        vrpn_int32 sensor = vrpn_ALL_SENSORS);
  virtual int register_change_handler(void* userdata, vrpn_TRACKERUNIT2SENSORCHANGEHANDLER handler,
                                      vrpn_int32 sensor = vrpn_ALL_SENSORS);
  virtual int unregister_change_handler(void* userdata, vrpn_TRACKERUNIT2SENSORCHANGEHANDLER handler,
                                        vrpn_int32 sensor = vrpn_ALL_SENSORS);
  virtual int register_change_handler(void* userdata, vrpn_TRACKERTRACKER2ROOMCHANGEHANDLER handler);
  virtual int unregister_change_handler(void* userdata, vrpn_TRACKERTRACKER2ROOMCHANGEHANDLER handler);
  virtual int register_change_handler(void* userdata, vrpn_TRACKERWORKSPACECHANGEHANDLER handler);
  virtual int unregister_change_handler(void* userdata, vrpn_TRACKERWORKSPACECHANGEHANDLER handler);

 protected:
  // Per-sensor lists; entries are created by registration only, never by
  // a report, so hostile sensor numbers cost nothing.
  template <class CB>
  struct SensorLists {
    std::map<vrpn_int32, vrpn_Callback_List<CB>> lists;
    int add(void* userdata, typename vrpn_Callback_List<CB>::HANDLER_TYPE h, vrpn_int32 s);
    int remove(void* userdata, typename vrpn_Callback_List<CB>::HANDLER_TYPE h, vrpn_int32 s);
    void call(const CB& info);
  };
  SensorLists<vrpn_TRACKERCB> d_change_lists;
  SensorLists<vrpn_TRACKERVELCB> d_velchange_lists;
  SensorLists<vrpn_TRACKERACCCB> d_accchange_lists;
  SensorLists<vrpn_TRACKERUNIT2SENSORCB> d_unit2sensorchange_lists;
  vrpn_Callback_List<vrpn_TRACKERTRACKER2ROOMCB> d_tracker2roomchange_list;
  vrpn_Callback_List<vrpn_TRACKERWORKSPACECB> d_workspacechange_list;

  static int VRPN_CALLBACK handle_change_message(void* userdata, vrpn_HANDLERPARAM p);
  static int VRPN_CALLBACK handle_vel_change_message(void* userdata, vrpn_HANDLERPARAM p);
  static int VRPN_CALLBACK handle_acc_change_message(void* userdata, vrpn_HANDLERPARAM p);
  static int VRPN_CALLBACK handle_tracker2room_change_message(void* userdata, vrpn_HANDLERPARAM p);
  static int VRPN_CALLBACK handle_unit2sensor_change_message(void* userdata, vrpn_HANDLERPARAM p);
  static int VRPN_CALLBACK handle_workspace_change_message(void* userdata, vrpn_HANDLERPARAM p);

 private:
  int send_request(vrpn_int32 type, vrpn_int32 len, const char* buf);
};

#endif  // VRPN_TRACKER_REMOTE_H
