#pragma once
#include "opentrack/OpentrackDatagram.h"
#include "tracking/Pose.h"

// Our head pose on opentrack's axes.
//
// opentrack's axes, each positive as the user moves: x to the user's right,
// y up, z away from the screen (the camera), as opentrack's own outputs take
// it (its neck offset, forward of the centre of rotation, is a negative z);
// yaw turning right, pitch looking up, roll to the right (the right ear
// towards the right shoulder). Centimetres and degrees.
//
// A pose in the camera frame (Pose::Frame::Camera, the two-LED pose): x
// along the mirrored pixel x, which is the user's right (the camera faces the
// user and the published x is mirrored, as a mirror shows the user); y along
// pixel y, down; z away from the camera, so towards the user's back. Metres;
// the orientation is a unit quaternion, the roll seen by the two spots being a
// rotation about z that is positive when the user's right LED goes down. Yaw
// and pitch are not observed by two spots and are always sent as 0.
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
// not a head motion).
//
// A pose in the head frame (Pose::Frame::Head, a rigid model's pose,
// tracking/SpotCamera.h): x to the user's right, y up, z away from the
// camera, right-handed; the identity orientation is the head upright and
// facing the camera. The orientation is taken apart as
// R = Ry(theta) Rx(phi) Rz(psi): a turn theta about the vertical, then phi
// about the head's left-right axis, then psi about its front-back axis.
//
//   opentrack x, y, z  =  100 * x, 100 * y, 100 * z     cm
//   yaw    = -theta     degrees in [-180, 180] (turning right turns the nose,
//                       the head's -z, towards +x: a negative theta)
//   pitch  = +phi       degrees in [-90, 90] (looking up lifts the nose)
//   roll   = -psi       degrees in [-180, 180] (rolling right lowers +x)
//
// Looking straight up or down (pitch +-90 degrees) yaw and roll turn about
// one axis: the whole turn is then given as yaw, roll 0. Pure.
class OpentrackAxes {
 public:
  static OpentrackDatagram fromPose(const Pose& pose);
};
