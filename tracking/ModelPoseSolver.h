#pragma once
#include <Eigen/Geometry>

#include "base/PointModel.h"
#include "tracking/Pose.h"

// The pose of a rigid model of three or four points (base/PointModel.h)
// from the spots of one camera frame, frame after frame.
//
// Each frame: the spots that are present, finite and on the grid (0..1023 x
// 0..767; any other slot counts as absent) are bearings through SpotCamera.
// Every assignment of them to the model's points is tried (3 spots, 3
// points: 6; 4 and 4: 24; 4 spots and 3 points: 24, one spot left out as a
// stray source), skipping a triangle of spots closer than kMinSpotSeparation
// or within kMinTriangleHeight of one line. Each gives up to four
// candidates (P3PSolver: with three points on them, with four on the three
// spots that make the best triangle, the fourth checking); a candidate counts
// only with every model point between kNearestDepth and kFarthestDepth in
// front of the camera and turned at most kMaxFacingAngle from upright facing
// the camera (no LED is seen from behind the head). The choice:
//   - with a fourth point: the candidates whose fourth point projects within
//     kFourthPointBound of its spot, scored as below plus that distance over
//     the span in grid units; the best few are refined and the one with the
//     least error plus kContinuityWeight times the RMS distance of its spots
//     from the predicted points taken (near each other, two spots' swap may
//     fit nearly as well);
//   - by continuity with the last pose: the smallest rotation angle plus
//     translation over the model's span from the predicted pose, plus the
//     RMS distance of the spots from the predicted points over the span in
//     grid units (which tells two spots apart that lie close together, where
//     both assignments give nearly one pose); the pose predicted by the
//     motion of the last poses (their velocity, averaged, times the frames
//     since the last pose) when the last pose is at most kMaxPredictedFrames
//     old and came at most that many after the one before, else from the
//     last pose itself. So a head that moves through a view with its spots
//     on one line (no pose for some frames) is followed on its way, not
//     turned back onto the mirrored pose. A candidate farther from it than
//     kMaxJump + kMaxJumpPerFrame per frame since the last pose counts not:
//     a stray source standing in for a hidden LED gives no pose. With four
//     points the bound is on the turn alone (the fourth point tells strays
//     apart, and the depth of a solution from three of the four moves by
//     centimetres with the spots' noise);
//   - with no last pose: the smallest rotation from upright facing the camera.
// A fourth spot beside a model of three points (a stray source) is told
// apart by continuity only: with no last pose such a frame is NoFit. Then
// PoseRefiner on every assigned point; beyond kMaxRmsError grid units
// the frame is NoFit. Fewer usable spots than the model has points is
// TooFewSpots: no pose is guessed. Neither changes the last pose, which
// stays the reference for continuity until reset, so a hidden or
// re-appearing LED, or two spots that merge for some frames, does not swap
// which slot is which point when the pose is known again.
//
// Limits: the first pose of a stretch is the candidate nearest upright
// facing, which with three points is the true one for a head that starts
// roughly facing the camera (the cap: tested within 30 degrees of yaw and
// 20 of pitch and roll); a head turned farther may start on another
// assignment, and continuity then holds that one.
//
// Pure arithmetic on fixed arrays: solve never allocates nor throws. Not
// thread-safe; one owner.
class ModelPoseSolver {
 public:
  struct Spot {
    double u = -1, v = -1;
    bool present = false;
  };  // one camera slot, grid units
  enum class Outcome { Pose, TooFewSpots, NoFit };
  struct Result {
    Outcome outcome = Outcome::TooFewSpots;
    Pose pose;                              // Pose::Frame::Head: the turn point's position (m), head -> head frame
    int pointOfSlot[4] = {-1, -1, -1, -1};  // model point seen in each slot; -1: absent or a stray source
    int spotsUsed = 0;
    double rmsError = 0;  // grid units, after refinement
  };

  static constexpr int kSlots = 4;
  static constexpr double kMaxRmsError = 2.5;        // grid units
  static constexpr double kFourthPointBound = 10.0;  // grid units
  // With four points: the weight of the spots' distance from the predicted
  // points against the refined error.
  static constexpr double kContinuityWeight = 0.5;
  static constexpr double kMinSpotSeparation = 5.0;              // grid units
  static constexpr double kMinTriangleHeight = 1.0;              // grid units
  static constexpr double kNearestDepth = 0.1;                   // m
  static constexpr double kFarthestDepth = 10.0;                 // m
  static constexpr double kMaxFacingAngle = 1.5707963267948966;  // rad, a quarter turn
  // The motion of the last poses predicts the next over gaps up to this many frames.
  static constexpr int kMaxPredictedFrames = 20;
  // The weight of each new frame's motion in the averaged velocity.
  static constexpr double kVelocityWeight = 0.1;
  // The farthest a pose may lie from the predicted one (the continuity
  // measure above; with four points its turn, rad): kMaxJump plus
  // kMaxJumpPerFrame for each frame since the last pose (a head turns at
  // most about 3 rad/s; 100 frames per second).
  static constexpr double kMaxJump = 0.35;
  static constexpr double kMaxJumpPerFrame = 0.03;

  explicit ModelPoseSolver(const PointModel& model);  // model.isRigid()
  Result solve(const Spot spots[4]);                  // one camera frame; keeps the last pose for continuity
  void reset();                                       // forget the last pose (a new stretch of tracking)

 private:
  struct Choice {
    Eigen::Matrix3d rotation;
    Eigen::Vector3d translation;
    int slotOfPoint[4];
    double fourthError;
    double score;
  };

  // The pose expected in this frame, and where it puts each point.
  struct Prediction {
    bool valid = false;
    Eigen::Matrix3d rotation;
    Eigen::Vector3d translation;
    double u[4], v[4];
    double spanUnits;  // the model's span at the predicted depth, grid units
  };

  bool plausible(const Eigen::Matrix3d& rotation, const Eigen::Vector3d& translation) const;
  void predict(Prediction& out) const;
  // The rotation angle plus translation over the span from the prediction;
  // without one, the rotation angle from upright facing the camera.
  double poseChange(const Prediction& prediction, const Eigen::Matrix3d& rotation,
                    const Eigen::Vector3d& translation) const;
  // The RMS distance of the spots from the predicted points, over the span in
  // grid units (0 without a prediction).
  double spotChange(const Prediction& prediction, const Spot spots[4], const int slotOfPoint[4]) const;

  int d_count;
  Eigen::Vector3d d_points[4];
  double d_span;

  bool d_haveLast = false;
  int d_framesSinceLast = 0;    // solve calls since the last pose
  bool d_haveVelocity = false;  // the last pose came kMaxPredictedFrames or less after the one before
  Eigen::Matrix3d d_lastRotation = Eigen::Matrix3d::Identity();
  Eigen::Vector3d d_lastTranslation = Eigen::Vector3d::Zero();
  Eigen::Vector3d d_angularVelocity = Eigen::Vector3d::Zero();  // rotation vector per frame, head frame
  Eigen::Vector3d d_velocity = Eigen::Vector3d::Zero();         // metres per frame
};
