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
// angle. The speed is the angular velocity (the rotation from the previous
// raw orientation to the new one, as a rotation vector, per second), filtered
// per component at the derivative cut-off; its length sets the cut-off, and
// the smoothed orientation moves from the last smoothed one towards the new
// one by spherical interpolation with that cut-off's weight. A rotation about
// one fixed axis is thus smoothed exactly as a number would be.
//
// Speeds are compared by how fast they move the spots in the camera: the
// depth (z) speed and the angular speed count kDepthAndRollSpeedScale of
// their value in m/s or rad/s when they raise the cut-off, the sideways ones
// (x, y) their full value. Depth and roll come from the spots' separation and
// direction and carry about five times the noise of the sideways position
// (from their midpoint); with one BETA for all, either depth and roll would
// jitter or the sideways motion would lag (bench/README.md, "Smoothing").
//
// The first pose, the first after reset, and the first after a step that
// OneEuroFilter::breaksAt (a repeated or backward stamp, or a gap longer
// than OneEuroFilter::kLongestStep) restart every part of the filter at that
// pose. Pure arithmetic: no allocation, no exception, no clock. Not
// thread-safe; one owner.
class PoseSmoother {
 public:
  // At 1 m one pixel of spot motion is 0.77 mm sideways, 3.6 mm of depth or
  // 3.6 mrad of roll (the 0.205 m LED pair 279 pixels apart): 0.77 / 3.6.
  static constexpr double kDepthAndRollSpeedScale = 0.21;

  // `parameters` must be valid (OneEuroParameters::valid); the scale 0 or
  // more (1: every speed as it is).
  explicit PoseSmoother(const OneEuroParameters& parameters, double depthAndRollSpeedScale = kDepthAndRollSpeedScale);

  // The smoothed pose after `pose`, which was taken at `stamp`. `pose` must be
  // finite with a unit orientation (as PoseEstimator's results are).
  const Pose& filter(const Pose& pose, const struct timeval& stamp);

  // The next pose restarts the filter (stage reset, the Wii Remote lost).
  void reset();

  bool running() const { return d_running; }
  // The last smoothed pose; meaningful while running().
  const Pose& current() const { return d_current; }
  const OneEuroParameters& parameters() const { return d_parameters; }

  // Seconds from `from` to `to`, exact for any stamps VRPN carries.
  static double secondsBetween(const struct timeval& from, const struct timeval& to);

 private:
  void restart(const Pose& pose, const struct timeval& stamp);

  OneEuroParameters d_parameters;
  OneEuroParameters d_depthAndRoll;  // d_parameters with the scaled BETA
  OneEuroFilter d_axis[3];
  bool d_running = false;
  struct timeval d_stamp = {0, 0};                                            // of the last pose
  Eigen::Quaterniond d_previousOrientation = Eigen::Quaterniond::Identity();  // raw
  Eigen::Vector3d d_angularVelocity = Eigen::Vector3d::Zero();                // filtered, rad/s
  Pose d_current;
};
