#pragma once
#include <Eigen/Geometry>

#include "tracking/Pose.h"

// The head-pose arithmetic of vrpn_Tracker_Nodvane, without any state or VRPN
// dependency: pure functions on plain values, so that every formula can be
// checked on its own. The device keeps the state and decides when each step runs.
//
// Quaternions are Eigen's (Hamilton product, x, y, z, w storage). No function
// allocates or throws; none ever returns an infinity or a NaN in a result it
// reports as valid.
class PoseEstimator {
 public:
  // Half of the camera's angular resolution (43 degrees over 1024 pixels), rad/pixel.
  static constexpr double kHalfRadiansPerPixel = 0.00036645096599490314;
  // Horizontal (21.5 degrees) and vertical (16 degrees) half fields of view, rad.
  static constexpr double kHalfFieldOfViewX = 0.3752457891787808;
  static constexpr double kHalfFieldOfViewY = 0.2792526803190927;
  // Image centre of the 1024 x 768 camera grid, pixels.
  static constexpr double kCentreX = 512.0;
  static constexpr double kCentreY = 384.0;
  // Applied to the sum of the three gravity readings (direction only matters).
  static constexpr double kGravityAverageFactor = 0.33333;
  // Two directions closer than this (rad) count as parallel, closer than this to
  // a half turn as opposite (the rule of VRPN's quaternion library).
  static constexpr double kParallelAngle = 1e-10;

  // x, y, z, w -> Eigen (whose constructor wants w, x, y, z).
  static Eigen::Quaterniond quaternionXYZW(double x, double y, double z, double w);
  static Eigen::Quaterniond fromXYZW(const double q[4]);
  static void toXYZW(const Eigen::Quaterniond& q, double out[4]);

  // Pose of the LED pair whose first LED is seen at (firstX, firstY) and whose
  // second at (secondX, secondY), `ledDistance` metres apart: distance from the
  // angular separation, offsets by a pinhole model about the image centre, and
  // the roll atan2(dy, dx) about z. Returns false and leaves `out` untouched when
  // the spots coincide (d = 0: no distance can be derived) or when the result
  // would not be finite.
  static bool twoSpotPose(double firstX, double firstY, double secondX, double secondY, double ledDistance, Pose& out);

  // True when (0, 1, 0) rotated by `orientation` has a negative y component: the
  // spots are in the swapped order. A NaN component counts as not swapped.
  static bool orderSwapped(const Eigen::Quaterniond& orientation);

  // The shortest rotation turning `from` onto `to` (both normalised first), by the
  // rule of VRPN's quaternion library: the identity when the angle between them
  // is below kParallelAngle; for opposite directions half a turn about
  // (0, u_z, -u_y) of the normalised `from` u, or about z when u lies along x;
  // otherwise about from x to by the angle between them. Either vector of zero
  // length or not finite gives the identity.
  static Eigen::Quaterniond shortestRotation(const Eigen::Vector3d& from, const Eigen::Vector3d& to);

  // The tilt correction from the last three gravity readings: the shortest
  // rotation of their average onto (0, 0, 1). Returns false and leaves `rotation`
  // untouched when the average has zero length or is not finite.
  static bool gravityCorrection(const Eigen::Vector3d& newest, const Eigen::Vector3d& middle,
                                const Eigen::Vector3d& oldest, Eigen::Quaterniond& rotation);

  // Combines `correction` into `pose`: position <- position + correction
  // translation rotated by the pose's orientation as it was, then orientation <-
  // normalise(orientation x correction rotation) (the translation is zero in
  // this system).
  static void combineCorrection(Pose& pose, const Pose& correction);

  // True when the three values of a spot are all finite and greater than 0.
  static bool spotAccepted(double x, double y, double size);

  // Reads spot `index` (0..3) from an analog report of `count` channels. False,
  // leaving the outputs untouched, when the report is too short to hold it or the
  // spot is not accepted. `count` may be anything a peer sent; channels are read
  // only below min(count, capacity).
  static bool readSpot(const double* channels, int count, int capacity, int index, double& x, double& y, double& size);

  // Reads the accelerometer (channels 1..3). False, leaving `out` untouched, when
  // the report is too short or a component is not finite.
  static bool readAccelerometer(const double* channels, int count, int capacity, Eigen::Vector3d& out);

  // The reading the estimation treats as no reading at all: exactly (0, 1, 0).
  static bool isNoReading(const Eigen::Vector3d& gravity);
};
