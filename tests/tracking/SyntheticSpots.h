#pragma once
// Model points seen through SpotCamera from a known head-frame pose: the
// truth the six-degree pose is checked against.
#include <Eigen/Geometry>
#include <random>
#include <string>

#include "base/PointModel.h"
#include "tracking/ModelPoseSolver.h"
#include "tracking/SpotCamera.h"

namespace tracking_test {

inline PointModel parsedModel(const std::string& text) {
  PointModel model;
  std::string error;
  if (!PointModel::parse(text, model, error)) ADD_FAILURE() << text << ": " << error;
  return model;
}

inline Eigen::Vector3d modelPoint(const PointModel& model, int i) {
  const PointModel::Point& p = model.point(i);
  return {p[0], p[1], p[2]};
}

// Ry(yaw) Rx(pitch) Rz(roll) in the head frame, angles in degrees.
inline Eigen::Matrix3d headRotation(double yaw, double pitch, double roll) {
  const double d = 3.14159265358979323846 / 180.0;
  return (Eigen::AngleAxisd(yaw * d, Eigen::Vector3d::UnitY()) *
          Eigen::AngleAxisd(pitch * d, Eigen::Vector3d::UnitX()) *
          Eigen::AngleAxisd(roll * d, Eigen::Vector3d::UnitZ()))
      .toRotationMatrix();
}

inline double angleBetweenDegrees(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
  return Eigen::AngleAxisd(a.transpose() * b).angle() * 180.0 / 3.14159265358979323846;
}

struct TruePose {
  Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
  Eigen::Vector3d position{0, 0, 1};
};

// The spots of `model` at `pose`, point i in slot slotOfPoint[i] (-1: hidden),
// with Gaussian noise of `noise` grid units from `random`. False when a
// point is not in front of the camera or its spot is off the grid.
inline bool renderSpots(const PointModel& model, const TruePose& pose, const int slotOfPoint[4], double noise,
                        std::mt19937& random, ModelPoseSolver::Spot out[4]) {
  std::normal_distribution<double> gauss(0.0, 1.0);
  for (int s = 0; s < 4; ++s) out[s] = ModelPoseSolver::Spot();
  for (int i = 0; i < model.count(); ++i) {
    double u, v;
    if (!SpotCamera::project(pose.rotation * modelPoint(model, i) + pose.position, u, v)) return false;
    if (u < 1 || u > SpotCamera::kWidth - 2 || v < 1 || v > SpotCamera::kHeight - 2) return false;
    if (slotOfPoint[i] < 0) continue;
    out[slotOfPoint[i]] = {u + noise * gauss(random), v + noise * gauss(random), true};
  }
  return true;
}

}  // namespace tracking_test
