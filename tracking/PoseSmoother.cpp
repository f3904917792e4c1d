#include "tracking/PoseSmoother.h"

#include <algorithm>
#include <cmath>

namespace {

// The rotation vector (axis times angle, radians, angle in [0, pi]) of the
// unit quaternion `q`.
Eigen::Vector3d rotationVector(Eigen::Quaterniond q) {
  if (q.w() < 0) q.coeffs() = -q.coeffs();  // the shorter way round
  const double sine = q.vec().norm();
  // Without a rotation there is no axis to divide out; the negated test also catches a NaN.
  if (!(sine > 0)) return Eigen::Vector3d::Zero();
  // The vector part's length is the sine of half the angle, hence the doubling: w = sine = 0.7071
  // gives pi/4, so a quarter turn.
  return q.vec() * (2.0 * std::atan2(sine, q.w()) / sine);
}

}  // namespace

PoseSmoother::PoseSmoother(const OneEuroParameters& parameters, double ledDistance, SpeedScaling scaling,
                           double depthSpeedWeight)
    : d_parameters(parameters),
      d_ledDistance(ledDistance > 0 && std::isfinite(ledDistance) ? ledDistance : kDefaultLedDistance),
      d_scaling(scaling),
      d_depthSpeedWeight(depthSpeedWeight),
      d_axis{OneEuroFilter(parameters), OneEuroFilter(parameters), OneEuroFilter(parameters)} {}

double PoseSmoother::depthSpeedScale(double ledDistance, double depth) {
  return ledDistance / std::max(depth, kNearestDepth);
}

const Pose& PoseSmoother::filter(const Pose& pose, const struct timeval& stamp) {
  const double step = d_running ? secondsBetween(d_stamp, stamp) : 0.0;
  if (!d_running || OneEuroFilter::breaksAt(step)) {
    restart(pose, stamp);
    return d_current;
  }
  d_stamp = stamp;
  const bool scaled = d_scaling == SpeedScaling::SpotMotion;
  // The depth's scale at the depth smoothed so far.
  const double depthScale = scaled ? d_depthSpeedWeight * depthSpeedScale(d_ledDistance, d_axis[2].smoothed()) : 1.0;
  const double angularScale = scaled ? d_ledDistance : 1.0;
  for (int k = 0; k < 2; ++k) d_current.position[k] = d_axis[k].filter(pose.position[k], step);
  d_current.position[2] = d_axis[2].filter(pose.position[2], step, depthScale);

  // The angular velocity from the last smoothed orientation to the new one.
  const Eigen::Vector3d velocity = rotationVector(pose.orientation * d_current.orientation.conjugate()) / step;
  d_angularVelocity += OneEuroFilter::smoothingFactor(d_parameters.derivativeCutoff, step) *
                       (velocity - d_angularVelocity);
  const double weight = OneEuroFilter::smoothingFactor(
      OneEuroFilter::cutoffFor(d_parameters, angularScale * d_angularVelocity.norm()), step);
  d_current.orientation = d_current.orientation.slerp(weight, pose.orientation).normalized();
  return d_current;
}

void PoseSmoother::reset() {
  d_running = false;
  for (OneEuroFilter& axis : d_axis) axis.reset();
}

void PoseSmoother::restart(const Pose& pose, const struct timeval& stamp) {
  d_running = true;
  d_stamp = stamp;
  for (int k = 0; k < 3; ++k) d_axis[k].restart(pose.position[k]);
  d_angularVelocity = Eigen::Vector3d::Zero();
  d_current = pose;
}

double PoseSmoother::secondsBetween(const struct timeval& from, const struct timeval& to) {
  // Whole seconds as doubles: exact below 2^53, and no integer overflow for
  // any stamp a peer may send.
  return (static_cast<double>(to.tv_sec) - static_cast<double>(from.tv_sec)) +
         (static_cast<double>(to.tv_usec) - static_cast<double>(from.tv_usec)) * 1e-6;
}
