/*
 * Low-pass filters time-stamped poses, holding back less the faster they move. filter() measures
 * the step since the last stamp, then either has restart() seed all state from the pose or
 * advances position and orientation by that step. Speed of rotation comes from successive raw
 * orientations, while the smoothed one is carried forward separately.
 */
#include "tracking/PoseSmoother.h"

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

OneEuroParameters withScaledBeta(OneEuroParameters parameters, double scale) {
  parameters.beta *= scale;
  return parameters;
}

}  // namespace

// d_axis is built from d_depthAndRoll, which must therefore stay declared before it.
PoseSmoother::PoseSmoother(const OneEuroParameters& parameters, double depthAndRollSpeedScale)
    : d_parameters(parameters),
      d_depthAndRoll(withScaledBeta(parameters, depthAndRollSpeedScale)),
      d_axis{OneEuroFilter(parameters), OneEuroFilter(parameters), OneEuroFilter(d_depthAndRoll)} {}

const Pose& PoseSmoother::filter(const Pose& pose, const struct timeval& stamp) {
  const double step = d_running ? secondsBetween(d_stamp, stamp) : 0.0;
  if (!d_running || OneEuroFilter::breaksAt(step)) {
    restart(pose, stamp);
    return d_current;
  }
  d_stamp = stamp;
  for (int k = 0; k < 3; ++k) d_current.position[k] = d_axis[k].filter(pose.position[k], step);

  // The step is above zero here, as breaksAt has sent repeated and backward stamps to restart().
  const Eigen::Vector3d velocity = rotationVector(pose.orientation * d_previousOrientation.conjugate()) / step;
  d_angularVelocity += OneEuroFilter::smoothingFactor(d_depthAndRoll.derivativeCutoff, step) *
                       (velocity - d_angularVelocity);
  const double weight =
      OneEuroFilter::smoothingFactor(OneEuroFilter::cutoffFor(d_depthAndRoll, d_angularVelocity.norm()), step);
  // Each result is the next sample's starting point, so normalising keeps rounding errors from
  // building up.
  d_current.orientation = d_current.orientation.slerp(weight, pose.orientation).normalized();
  d_previousOrientation = pose.orientation;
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
  d_previousOrientation = pose.orientation;
  d_angularVelocity = Eigen::Vector3d::Zero();
  d_current = pose;
}

double PoseSmoother::secondsBetween(const struct timeval& from, const struct timeval& to) {
  // Whole seconds as doubles: exact below 2^53, and no integer overflow for
  // any stamp a peer may send.
  return (static_cast<double>(to.tv_sec) - static_cast<double>(from.tv_sec)) +
         (static_cast<double>(to.tv_usec) - static_cast<double>(from.tv_usec)) * 1e-6;
}
