#pragma once
#include <Eigen/Geometry>

// A position (metres, in the Wii Remote camera's frame: x along pixel x, y along
// pixel y, z the distance in front of the camera) and a unit orientation.
//
// Eigen stores a quaternion's coefficients as x, y, z, w (coeffs()), which is the
// order of the tracker reports, but Eigen's four-number constructor takes w
// FIRST. Build and unpack quaternions only through PoseEstimator::quaternionXYZW,
// fromXYZW and toXYZW so that the order is decided in one place.
//
// A pose from a rigid model of three or four points (base/PointModel.h) is
// in another frame, HeadFrame (tracking/SpotCamera.h): x to the user's
// right, y up, z away from the camera, right-handed; the orientation turns
// the head's own frame into it. `frame` says which.
struct Pose {
  enum class Frame { Camera, Head };
  Eigen::Vector3d position = Eigen::Vector3d::Zero();
  Eigen::Quaterniond orientation = Eigen::Quaterniond::Identity();
  Frame frame = Frame::Camera;
};
