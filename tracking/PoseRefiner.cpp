/*
 * Improves a pose by repeatedly linearising the reprojection error around it and solving for a
 * small rotation and translation. `refine` works on copies and uses `rmsError` as the judge of
 * each candidate step, so the error of the accepted pose never rises from step to step. A
 * singular, non-finite or worsening step ends the loop with the last accepted pose. The starting
 * pose must already put every point in front of the camera, since a failing projection ends the
 * call with false.
 */
#include "tracking/PoseRefiner.h"

#include <cmath>

#include "tracking/SpotCamera.h"

bool PoseRefiner::rmsError(const Eigen::Vector3d points[], const double u[], const double v[], int count,
                           const Eigen::Matrix3d& R, const Eigen::Vector3d& t, double& rms) {
  if (count < 1 || count > kMaxPoints) return false;
  double sum = 0;
  for (int i = 0; i < count; ++i) {
    double pu, pv;
    if (!SpotCamera::project(R * points[i] + t, pu, pv)) return false;
    sum += (pu - u[i]) * (pu - u[i]) + (pv - v[i]) * (pv - v[i]);
  }
  // The mean is taken over points, not over coordinates: of two points, one exact and one off by
  // (3, 4), the result is sqrt(25 / 2), about 3.54.
  rms = std::sqrt(sum / count);
  return std::isfinite(rms);
}

bool PoseRefiner::refine(const Eigen::Vector3d points[], const double u[], const double v[], int count,
                         Eigen::Matrix3d& R, Eigen::Vector3d& t, double& rms, int steps) {
  if (count < 3 || count > kMaxPoints) return false;
  Eigen::Matrix3d rotation = R;
  Eigen::Vector3d translation = t;
  double error;
  if (!rmsError(points, u, v, count, rotation, translation, error)) return false;
  const double k = SpotCamera::kRadiansPerUnit;
  for (int step = 0; step < steps; ++step) {
    Eigen::Matrix<double, 6, 6> normal = Eigen::Matrix<double, 6, 6>::Zero();
    Eigen::Matrix<double, 6, 1> gradient = Eigen::Matrix<double, 6, 1>::Zero();
    Eigen::Matrix<double, 2, 6> jacobians[kMaxPoints];
    for (int i = 0; i < count; ++i) {
      const Eigen::Vector3d turned = rotation * points[i];
      const Eigen::Vector3d X = turned + translation;
      // u = cu + atan2(x, z) / k;  v = cv + atan2(-y, z) / k  (head frame).
      const double rx = X.x() * X.x() + X.z() * X.z(), ry = X.y() * X.y() + X.z() * X.z();
      Eigen::Matrix<double, 2, 3> dProjection;
      // Each row holds the derivatives of one atan2 by X, Y and Z. For a point on the axis at Z =
      // 2 the first entry is 0.5, which the division by k turns into about 682 grid units per
      // metre.
      dProjection << X.z() / rx, 0, -X.x() / rx, 0, -X.z() / ry, X.y() / ry;
      dProjection /= k;
      // dX/dw = -[R p]x (left perturbation), dX/dt = I.
      Eigen::Matrix3d skew;
      skew << 0, -turned.z(), turned.y(), turned.z(), 0, -turned.x(), -turned.y(), turned.x(), 0;
      Eigen::Matrix<double, 2, 6>& J = jacobians[i];
      J.leftCols<3>() = -dProjection * skew;
      J.rightCols<3>() = dProjection;
      double pu, pv;
      if (!SpotCamera::project(X, pu, pv)) return false;
      const Eigen::Vector2d residual(u[i] - pu, v[i] - pv);
      normal.noalias() += J.transpose() * J;
      gradient.noalias() += J.transpose() * residual;
    }
    Eigen::LDLT<Eigen::Matrix<double, 6, 6>> ldlt(normal);
    if (ldlt.info() != Eigen::Success) break;
    const Eigen::Matrix<double, 6, 1> delta = ldlt.solve(gradient);
    if (!delta.allFinite()) break;
    const Eigen::Vector3d w = delta.head<3>();
    const double angle = w.norm();
    Eigen::Matrix3d nextRotation = rotation;
    // The guard avoids dividing by a zero angle. The increment multiplies from the left because
    // the Jacobian was derived for a rotation applied after the current one.
    if (angle > 0) nextRotation = Eigen::AngleAxisd(angle, w / angle).toRotationMatrix() * rotation;
    const Eigen::Vector3d nextTranslation = translation + delta.tail<3>();
    double nextError;
    // The candidate is still separate from `rotation` and `translation`, so leaving here discards
    // it whole.
    if (!rmsError(points, u, v, count, nextRotation, nextTranslation, nextError) || nextError > error) break;
    double moved = 0;
    // The shift is predicted from the Jacobians at the old pose, as the largest change of any
    // single coordinate.
    for (int i = 0; i < count; ++i) moved = std::fmax(moved, (jacobians[i] * delta).cwiseAbs().maxCoeff());
    rotation = nextRotation;
    translation = nextTranslation;
    error = nextError;
    if (moved < kConvergedStep) break;
  }
  // Keep the rotation orthonormal after the updates.
  const Eigen::Quaterniond q(rotation);
  R = q.normalized().toRotationMatrix();
  t = translation;
  // Measured again because normalising the rotation can change the projections slightly, so `rms`
  // belongs to the pose returned.
  return rmsError(points, u, v, count, R, t, rms);
}
