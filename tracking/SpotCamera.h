#pragma once
#include <Eigen/Geometry>

// The Wii Remote camera as the spot channels give it, and the two frames a
// pose is stated in.
//
// Channel frame (Pose::Frame::Camera, the two-spot pose's): x along the
// published (mirrored) pixel x, which is the user's right; y along pixel y,
// down; z along the viewing axis, away from the camera. It is the mirror
// image of a right-handed frame.
//
// Head frame (Pose::Frame::Head, the rigid models' pose): x to the user's
// right, y up, z away from the camera; right-handed. A model's own frame
// (base/PointModel.h: x right, y up, z towards the back of the head) lines up
// with it when the head is upright and faces the camera: that is the identity
// orientation. The two frames differ in the sign of y only.
//
// Projection: angular along each axis, as the two-spot distance formula
// assumes and the simulator renders, with k = 43 degrees over 1024 grid
// units and the centre (512, 384):
//   u = 512 + atan2(X, Z) / k,   v = 384 + atan2(Y, Z) / k   (channel frame)
// Pure functions; no allocation.
class SpotCamera {
 public:
  static constexpr double kRadiansPerUnit = 0.0007329019319898063;
  static constexpr double kCentreU = 512.0;
  static constexpr double kCentreV = 384.0;
  static constexpr double kWidth = 1024.0;
  static constexpr double kHeight = 768.0;

  // Channel frame <-> head frame (y changes sign; the same map both ways).
  static Eigen::Vector3d toHeadFrame(const Eigen::Vector3d& channel) {
    return {channel.x(), -channel.y(), channel.z()};
  }
  static Eigen::Vector3d toChannelFrame(const Eigen::Vector3d& head) { return {head.x(), -head.y(), head.z()}; }

  // The grid position of a head-frame point. False (u, v untouched) when it
  // is not in front of the camera (Z <= 0) or not finite; the grid's bounds
  // are not checked.
  static bool project(const Eigen::Vector3d& head, double& u, double& v);
  // The unit direction, in the head frame, of the ray seen at grid position
  // (u, v). False when (u, v) is not finite or lies a quarter turn or more
  // off the axis.
  static bool bearing(double u, double v, Eigen::Vector3d& direction);
};
