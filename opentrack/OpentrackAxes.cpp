#include "opentrack/OpentrackAxes.h"

#include <cmath>

namespace {

const double kDegreesPerRadian = 57.295779513082320876798;

// Below this, cos(pitch) is taken as 0: the head looks straight up or down
// and yaw and roll turn about one axis.
const double kGimbalCosine = 1e-9;

// The camera frame's mapping: position, and the twist about z as roll.
OpentrackDatagram fromCameraFrame(const Pose& pose) {
  OpentrackDatagram d;
  // "+ 0.0" turns the negative zero of a negated 0 into a plain 0.
  d.x = 100.0 * pose.position.x() + 0.0;
  d.y = -100.0 * pose.position.y() + 0.0;
  d.z = 100.0 * pose.position.z();
  // Twist about z: the quaternion's z and w alone give its angle about z.
  const Eigen::Quaterniond& q = pose.orientation;
  double roll = 2.0 * std::atan2(q.z(), q.w()) * kDegreesPerRadian;  // (-360, 360]
  if (roll > 180.0) roll -= 360.0;
  if (roll <= -180.0) roll += 360.0;
  d.roll = roll;
  return d;
}

// The head frame's: R = Ry(theta) Rx(phi) Rz(psi), whose entries are
//   R(1,2) = -sin phi,
//   R(0,2) = sin theta cos phi,  R(2,2) = cos theta cos phi,
//   R(1,0) = cos phi sin psi,    R(1,1) = cos phi cos psi.
// With cos phi = 0 only theta + or - psi is determined: psi is taken as 0
// and theta from R(0,0) = cos theta, R(2,0) = -sin theta.
OpentrackDatagram fromHeadFrame(const Pose& pose) {
  OpentrackDatagram d;
  d.x = 100.0 * pose.position.x() + 0.0;
  d.y = 100.0 * pose.position.y() + 0.0;
  d.z = 100.0 * pose.position.z() + 0.0;
  const Eigen::Matrix3d r = pose.orientation.normalized().toRotationMatrix();
  const double cosPhi = std::hypot(r(1, 0), r(1, 1));
  const double phi = std::atan2(-r(1, 2), cosPhi);
  double theta = 0.0, psi = 0.0;
  if (cosPhi > kGimbalCosine) {
    theta = std::atan2(r(0, 2), r(2, 2));
    psi = std::atan2(r(1, 0), r(1, 1));
  } else {
    theta = std::atan2(-r(2, 0), r(0, 0));
  }
  d.yaw = -theta * kDegreesPerRadian + 0.0;
  d.pitch = phi * kDegreesPerRadian + 0.0;
  d.roll = -psi * kDegreesPerRadian + 0.0;
  return d;
}

}  // namespace

OpentrackDatagram OpentrackAxes::fromPose(const Pose& pose) {
  return pose.frame == Pose::Frame::Head ? fromHeadFrame(pose) : fromCameraFrame(pose);
}
