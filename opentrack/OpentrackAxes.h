#pragma once
#include "opentrack/OpentrackDatagram.h"
#include "tracking/Pose.h"

// Our head pose on opentrack's axes.
//
// Our pose is in the Wii Remote camera's frame as the channels give it: x
// along the mirrored pixel x, which is the user's right (the camera faces the
// user and the published x is mirrored, as a mirror shows the user); y along
// pixel y, down; z away from the camera, so towards the user's back. Metres;
// the orientation is a unit quaternion, the roll seen by the two spots being a
// rotation about z that is positive when the user's right LED goes down.
//
// opentrack's axes, each positive as the user moves: x to the user's right,
// y up, z away from the screen (the camera), as opentrack's own outputs take
// it (its neck offset, forward of the centre of rotation, is a negative z);
// roll to the right (the right ear towards the right shoulder); yaw and pitch
// are not observed by two spots and are always sent as 0.
//
//   opentrack x  =  100 * x         cm
//   opentrack y  = -100 * y         cm
//   opentrack z  =  100 * z         cm (the distance to the camera: opentrack's
//                                   centring takes the offset off)
//   yaw = pitch  =  0
//   roll         =  the orientation's angle about z, degrees in (-180, 180]
//
// The roll is the twist of the orientation about the viewing axis (the part
// of the rotation about z; the rest is the accelerometer's tilt correction,
// not a head motion). Pure.
class OpentrackAxes {
 public:
  static OpentrackDatagram fromPose(const Pose& pose);
};
