#pragma once
#include <sys/time.h>

#include "tracking/Pose.h"

// Where a head tracker device (vrpn_Tracker_Nodvane) hands each new pose
// besides its VRPN reports: an output of the program (opentrack, the pose
// log, ...). A device keeps a list of sinks, added and removed by their
// owner (addPoseSink, removePoseSink), and calls every sink once per new
// pose, in the order they were added.
//
// The call: takePose(stamp, pose) with the stamp of the report that carries
// the pose (the time of the analog report it was computed from) and the pose
// as reported, smoothed when the device smooths. It comes on the device's
// thread (the program's main thread), inside the device's mainloop before
// the report is queued, never re-entrantly. It must not wait, must not add
// or remove sinks of that device and must not destroy the device; a failure
// is the sink's own to report, and the device goes on.
//
// Lifetime: the owner keeps a sink alive while it is in a device's list, and
// removes it (or deletes the device) before deleting it.
class PoseSink {
 public:
  virtual ~PoseSink() = default;
  virtual void takePose(const struct timeval& stamp, const Pose& pose) = 0;

 protected:
  PoseSink() = default;
  PoseSink(const PoseSink&) = default;
  PoseSink& operator=(const PoseSink&) = default;
};
