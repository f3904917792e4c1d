#pragma once
#include <Eigen/Geometry>

// Gauss-Newton refinement of a pose on the reprojection error, in grid
// units, through the camera's angular projection (tracking/SpotCamera.h).
//
// The pose maps a model point p to R p + t in the head frame. Each step
// linearises the projections with the analytic Jacobian, solves the normal
// equations for a rotation vector w and a translation step d (6 x 6, LDLT),
// and updates R <- exp([w]x) R (the rotation on the manifold, Eigen's
// AngleAxis as the exponential map) and t <- t + d. With three points the
// system is square and the steps are Newton's on the six unknowns.
//
// Pure arithmetic on fixed-size matrices: no allocation, no exception.
class PoseRefiner {
 public:
  static constexpr int kMaxPoints = 4;
  // Steps taken at most; refinement stops earlier once a step moves every
  // projection by less than kConvergedStep grid units.
  static constexpr int kDefaultSteps = 5;
  static constexpr double kConvergedStep = 1e-4;

  // Refines (R, t) for `count` (3..kMaxPoints) model points seen at (u[i],
  // v[i]) and writes the root mean square of the distances between the
  // spots and the projections after it, in grid units, to `rms`. False,
  // leaving R and t as they were, when a point falls behind the camera or
  // the arithmetic fails; a step that would raise the error is not taken.
  static bool refine(const Eigen::Vector3d points[], const double u[], const double v[], int count, Eigen::Matrix3d& R,
                     Eigen::Vector3d& t, double& rms, int steps = kDefaultSteps);

  // The root mean square reprojection error of (R, t), grid units; false when
  // a point is not in front of the camera.
  static bool rmsError(const Eigen::Vector3d points[], const double u[], const double v[], int count,
                       const Eigen::Matrix3d& R, const Eigen::Vector3d& t, double& rms);
};
