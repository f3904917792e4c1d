// vrpn_Tracker_Server: a tracker whose reports the program supplies, as
// VRPN's convenience server.
//
// Threading: one thread, the connection's.
// The base header first: it includes this one at its end, after the base class.
// Hence an include guard placed after that include: no place for #pragma once
// works for both orders of inclusion (base first, or this header first).
#include "vrpn_Tracker.h"
#ifndef VRPN_TRACKER_SERVER_H
#define VRPN_TRACKER_SERVER_H

class vrpn_Tracker_Server : public vrpn_Tracker {
 public:
  // `sensors` sets how many sensors report_pose accepts (0..sensors-1) and
  // how many Unit_To_Sensor entries a request is answered with.
  vrpn_Tracker_Server(const char* name, vrpn_Connection* c, vrpn_int32 sensors = 1);

  // server_mainloop(): answers pings. Reports go out at the connection's
  // next mainloop.
  virtual void mainloop();

  // Stores the pose as the latest report and queues a Pos_Quat message
  // stamped `t`. Returns 0, or -1 for a sensor out of range, no connection,
  // or a message the connection refused (a message says which).
  virtual int report_pose(const int sensor, const struct timeval t, const vrpn_float64 position[3],
                          const vrpn_float64 quaternion[4],
                          const vrpn_uint32 class_of_service = vrpn_CONNECTION_LOW_LATENCY);
  // Velocity report: vel, vel_quat over `interval` seconds.
  virtual int report_pose_velocity(const int sensor, const struct timeval t, const vrpn_float64 position[3],
                                   const vrpn_float64 quaternion[4], const vrpn_float64 interval,
                                   const vrpn_uint32 class_of_service = vrpn_CONNECTION_LOW_LATENCY);
  // Acceleration report: acc, acc_quat over `interval` seconds.
  virtual int report_pose_acceleration(const int sensor, const struct timeval t, const vrpn_float64 position[3],
                                       const vrpn_float64 quaternion[4], const vrpn_float64 interval,
                                       const vrpn_uint32 class_of_service = vrpn_CONNECTION_LOW_LATENCY);

 private:
  int send(vrpn_int32 type, int len, const char* buf, vrpn_uint32 class_of_service, const char* what);
};

#endif  // VRPN_TRACKER_SERVER_H
