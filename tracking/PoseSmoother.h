#pragma once
#include <sys/time.h>

#include <Eigen/Geometry>

#include "tracking/OneEuroFilter.h"
#include "tracking/OneEuroParameters.h"
#include "tracking/Pose.h"

// The 1€ filter (OneEuroFilter.h) applied to a head pose, one pose per
// sample, stepped by the samples' own time stamps.
//
// Position: one filter per axis (metres). Orientation: through its rotation
// angle. The speed is the angular velocity (the rotation from the last
// smoothed orientation to the new raw one, as a rotation vector, per second),
// filtered per component at the derivative cut-off; its length sets the
// cut-off, and the smoothed orientation moves from the last smoothed one
// towards the new one by spherical interpolation with that cut-off's weight.
// A rotation about one fixed axis is thus smoothed exactly as a number would
// be.
//
// Speeds are compared by how fast they move the spots in the camera
// (SpeedScaling::SpotMotion, the default): a sideways (x, y) speed counts as
// it is, in m/s; a depth speed as the sideways speed that moves a spot as
// fast, depthSpeedScale (D / z for LEDs D apart at the depth z smoothed so
// far), weighted by kDepthSpeedWeight; an angular speed likewise, D m/s per
// rad/s at any depth. BETA thus means about the same for every part of the
// pose: Hz per m/s of sideways motion.
//
// The first pose, the first after reset, and the first after a step that
// OneEuroFilter::breaksAt (a repeated or backward stamp, or a gap longer
// than OneEuroFilter::kLongestStep) restart every part of the filter at that
// pose. Pure arithmetic: no allocation, no exception, no clock. Not
// thread-safe; one owner.
class PoseSmoother {
 public:
  enum class SpeedScaling {
    SpotMotion,  // depth and angular speeds as the sideways ones that move the spots as fast
    None,        // every speed as it is, in m/s or rad/s
  };

  // The distance of the usual pair of LEDs, metres.
  static constexpr double kDefaultLedDistance = 0.205;
  // Depths below this (no pair of spots is seen so near) count as this, m.
  static constexpr double kNearestDepth = 0.1;
  // The share of its spot-motion equivalent that a depth speed counts. The
  // depth is read from two spots' separation and, at a given spot speed, is
  // about twice as noisy as the sideways position (their midpoint); below 1
  // it is smoothed harder than the rest, enough to keep 5 times less jitter
  // at rest, for some more lag when the head moves in depth
  // (bench/README.md, "Smoothing").
  static constexpr double kDepthSpeedWeight = 0.75;

  // `parameters` must be valid (OneEuroParameters::valid). `ledDistance` is
  // the LEDs' distance in metres; one that is not finite and above 0 counts as
  // kDefaultLedDistance. `depthSpeedWeight` (0 or more) takes the place of
  // kDepthSpeedWeight.
  explicit PoseSmoother(const OneEuroParameters& parameters, double ledDistance = kDefaultLedDistance,
                        SpeedScaling scaling = SpeedScaling::SpotMotion, double depthSpeedWeight = kDepthSpeedWeight);

  // The smoothed pose after `pose`, which was taken at `stamp`. `pose` must be
  // finite with a unit orientation (as PoseEstimator's results are).
  const Pose& filter(const Pose& pose, const struct timeval& stamp);

  // The next pose restarts the filter (stage reset, the Wii Remote lost).
  void reset();

  bool running() const { return d_running; }
  // The last smoothed pose; meaningful while running().
  const Pose& current() const { return d_current; }
  const OneEuroParameters& parameters() const { return d_parameters; }

  // What one m/s of depth at `depth` metres counts as with LEDs `ledDistance`
  // apart: the sideways m/s that move a spot as fast, D / z (z at least
  // kNearestDepth). With k radians per pixel the spots lie s = D / (k z)
  // pixels apart and the depth is read from s: a depth speed v changes s by
  // D v / (k z^2) pixels per second, as fast as a sideways speed u = D v / z
  // moves a spot (u / (k z)). An angular speed w about the view axis moves one
  // spot against the other by w s = w D / (k z): as u = w D, at any depth.
  static double depthSpeedScale(double ledDistance, double depth);

  // Seconds from `from` to `to`, exact for any stamps VRPN carries.
  static double secondsBetween(const struct timeval& from, const struct timeval& to);

 private:
  void restart(const Pose& pose, const struct timeval& stamp);

  OneEuroParameters d_parameters;
  double d_ledDistance;
  SpeedScaling d_scaling;
  double d_depthSpeedWeight;
  OneEuroFilter d_axis[3];
  bool d_running = false;
  struct timeval d_stamp = {0, 0};                              // of the last pose
  Eigen::Vector3d d_angularVelocity = Eigen::Vector3d::Zero();  // filtered, rad/s
  Pose d_current;
};
