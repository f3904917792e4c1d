/*
 * Turns camera spots and accelerometer readings into poses, as stateless arithmetic that its
 * caller runs in order. `readSpot` and `readAccelerometer` copy checked values out of an analog
 * report. `twoSpotPose` then makes a position and a roll about z, and `gravityCorrection` makes a
 * tilt for `combineCorrection` to merge into that pose. `orderSwapped` judges the resulting
 * orientation, so that the caller can repeat the work with the two spots exchanged. Functions that
 * can fail write their outputs only after the last check, so a caller may keep its previous
 * values.
 */
#include "tracking/PoseEstimator.h"

#include <algorithm>
#include <cmath>

#include "base/WiiMoteChannels.h"

namespace {

const double kPi = 3.14159265358979323846;

// Unit vector along `v`, scaled first so that huge finite components cannot
// overflow the length. False for a zero or non-finite vector.
bool unitVector(const Eigen::Vector3d& v, Eigen::Vector3d& out) {
  if (!v.allFinite()) return false;
  const double largest = v.cwiseAbs().maxCoeff();
  if (!(largest > 0)) return false;
  // The largest component becomes 1 in magnitude, so the norm lies between 1 and sqrt(3) and can
  // neither overflow nor vanish.
  const Eigen::Vector3d scaled = v / largest;
  out = scaled / scaled.norm();
  return true;
}

}  // namespace

Eigen::Quaterniond PoseEstimator::quaternionXYZW(double x, double y, double z, double w) {
  return Eigen::Quaterniond(w, x, y, z);
}

Eigen::Quaterniond PoseEstimator::fromXYZW(const double q[4]) { return quaternionXYZW(q[0], q[1], q[2], q[3]); }

void PoseEstimator::toXYZW(const Eigen::Quaterniond& q, double out[4]) {
  out[0] = q.x();
  out[1] = q.y();
  out[2] = q.z();
  out[3] = q.w();
}

bool PoseEstimator::twoSpotPose(double firstX, double firstY, double secondX, double secondY, double ledDistance,
                                Pose& out) {
  const double dx = firstX - secondX;
  const double dy = firstY - secondY;
  const double d = std::sqrt(dx * dx + dy * dy);
  // Written as a negated comparison so that a NaN separation is refused together with zero.
  if (!(d > 0)) return false;

  // Half the LED distance over the tangent of half the viewing angle. Spots 100 pixels apart with
  // LEDs 0.205 m apart give 0.1025 / tan(0.036645), about 2.80 m.
  const double z = (ledDistance * 0.5) / std::tan(d * kHalfRadiansPerPixel);
  const double theta = std::atan2(dy, dx);
  const double mx = (firstX + secondX) * 0.5;
  const double my = (firstY + secondY) * 0.5;
  // The divisor is the focal length in pixels, 512 / tan(21.5 degrees), about 1300. At z = 2.80 m
  // a midpoint 130 pixels right of the centre gives x of about 0.28 m.
  const double x = z * (mx - kCentreX) / (kCentreX / std::tan(kHalfFieldOfViewX));
  const double y = z * (my - kCentreY) / (kCentreY / std::tan(kHalfFieldOfViewY));
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z) || !std::isfinite(theta)) {
    return false;
  }
  out.position = Eigen::Vector3d(x, y, z);
  out.orientation = quaternionXYZW(0.0, 0.0, std::sin(theta * 0.5), std::cos(theta * 0.5));
  return true;
}

bool PoseEstimator::orderSwapped(const Eigen::Quaterniond& orientation) {
  // For a pure roll theta this y component is cos(theta), negative beyond a quarter turn. A first
  // spot at x = 400 and a second at x = 600 on one row give dx = -200, theta = pi and y = -1:
  // swapped.
  const Eigen::Vector3d up = orientation * Eigen::Vector3d::UnitY();
  return up.y() < 0;
}

Eigen::Quaterniond PoseEstimator::shortestRotation(const Eigen::Vector3d& from, const Eigen::Vector3d& to) {
  Eigen::Vector3d u, v;
  if (!unitVector(from, u) || !unitVector(to, v)) return Eigen::Quaterniond::Identity();

  const Eigen::Vector3d cross = u.cross(v);
  // atan2 of sine and cosine stays accurate near 0 and pi, where an arc cosine would lose the
  // small angles compared with kParallelAngle below.
  const double angle = std::atan2(cross.norm(), u.dot(v));  // in [0, pi]
  if (angle < kParallelAngle) return Eigen::Quaterniond::Identity();

  if (kPi - angle < kParallelAngle) {
    // Opposite: any perpendicular axis will do; this one is quatlib's choice.
    Eigen::Vector3d axis(0.0, u.z(), -u.y());
    // (0, u_z, -u_y) is perpendicular to u but shrinks to nothing when u lies along x; z is
    // perpendicular to u in that case.
    if (axis.norm() < kParallelAngle) axis = Eigen::Vector3d::UnitZ();
    axis.normalize();
    return quaternionXYZW(axis.x(), axis.y(), axis.z(), 0.0);
  }

  const Eigen::Vector3d axis = cross.normalized();
  const double s = std::sin(angle * 0.5);
  return quaternionXYZW(axis.x() * s, axis.y() * s, axis.z() * s, std::cos(angle * 0.5));
}

bool PoseEstimator::gravityCorrection(const Eigen::Vector3d& newest, const Eigen::Vector3d& middle,
                                      const Eigen::Vector3d& oldest, Eigen::Quaterniond& rotation) {
  // The factor only scales the sum, and `unitVector` removes any scale, so its being slightly
  // below 1/3 does not alter the rotation.
  const Eigen::Vector3d average = (newest + middle + oldest) * kGravityAverageFactor;
  Eigen::Vector3d direction;
  if (!unitVector(average, direction)) return false;
  rotation = shortestRotation(direction, Eigen::Vector3d::UnitZ());
  return true;
}

void PoseEstimator::combineCorrection(Pose& pose, const Pose& correction) {
  // The translation is turned by the pose's orientation before the correction
  // rotation is combined into it (composition of two poses).
  pose.position = pose.position + pose.orientation * correction.position;
  // Normalising removes the rounding error of the product, so the result stays a unit quaternion.
  pose.orientation = (pose.orientation * correction.orientation).normalized();
}

bool PoseEstimator::spotAccepted(double x, double y, double size) {
  return std::isfinite(x) && std::isfinite(y) && std::isfinite(size) && x > 0 && y > 0 && size > 0;
}

bool PoseEstimator::readSpot(const double* channels, int count, int capacity, int index, double& x, double& y,
                             double& size) {
  if (index < 0 || index >= nodvane::kWiiMoteSpotSlots) return false;
  const int available = std::min(count, capacity);
  const int first = nodvane::kWiiMoteFirstSpotChannel + nodvane::kWiiMoteChannelsPerSpot * index;
  // The size is the spot's last channel, so testing its index covers all three. A negative `count`
  // makes `available` negative and fails here too.
  if (first + 2 >= available) return false;
  if (!spotAccepted(channels[first], channels[first + 1], channels[first + 2])) return false;
  x = channels[first];
  y = channels[first + 1];
  size = channels[first + 2];
  return true;
}

bool PoseEstimator::readAccelerometer(const double* channels, int count, int capacity, Eigen::Vector3d& out) {
  const int available = std::min(count, capacity);
  constexpr int first = nodvane::kWiiMoteAccelerometerChannel;
  if (first + 2 >= available) return false;
  const Eigen::Vector3d reading(channels[first], channels[first + 1], channels[first + 2]);
  if (!reading.allFinite()) return false;
  out = reading;
  return true;
}

bool PoseEstimator::isNoReading(const Eigen::Vector3d& gravity) {
  return gravity.x() == 0.0 && gravity.y() == 1.0 && gravity.z() == 0.0;
}
