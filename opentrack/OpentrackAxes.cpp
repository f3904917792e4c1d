#include "opentrack/OpentrackAxes.h"

#include <cmath>

namespace {

const double kDegreesPerRadian = 57.295779513082320876798;

}  // namespace

OpentrackDatagram OpentrackAxes::fromPose(const Pose& pose) {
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
