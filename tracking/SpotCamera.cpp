/*
 * Maps head-frame points to grid positions and back to viewing rays, one angle per axis; `bearing`
 * recovers the direction of a projected point but not its distance.
 */
#include "tracking/SpotCamera.h"

#include <cmath>

bool SpotCamera::project(const Eigen::Vector3d& head, double& u, double& v) {
  if (!head.allFinite() || !(head.z() > 0)) return false;
  u = kCentreU + std::atan2(head.x(), head.z()) / kRadiansPerUnit;
  v = kCentreV + std::atan2(-head.y(), head.z()) / kRadiansPerUnit;
  return true;
}

bool SpotCamera::bearing(double u, double v, Eigen::Vector3d& direction) {
  const double ax = (u - kCentreU) * kRadiansPerUnit, ay = (v - kCentreV) * kRadiansPerUnit;
  const double quarter = 1.5707963267948966;
  // From a quarter turn on, the tangent diverges or changes sign and would give a false ray.
  if (!std::isfinite(ax) || !std::isfinite(ay) || std::fabs(ax) >= quarter || std::fabs(ay) >= quarter) return false;
  direction = Eigen::Vector3d(std::tan(ax), -std::tan(ay), 1.0).normalized();
  return true;
}
