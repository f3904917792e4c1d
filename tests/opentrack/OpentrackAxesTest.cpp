// Our pose on opentrack's axes, through the simulated camera: each of the four
// motions a head can make that two spots see (right, up, away from the
// screen, roll right), alone, moves only opentrack's matching axis, in its
// positive direction, both for the pose estimated from the simulated spots
// and for the simulator's true pose. Yaw and pitch are always 0.
//
// opentrack's z is positive away from the screen: its X-Plane output writes
// z unchanged into X-Plane's head z, which points backwards, and its neck
// offset, forward of the centre of rotation, is a negative z.
//
// The simulator works in the channels' frame (wiimote/HeadSimulator.h): x
// along the published pixel x, which is mirrored, so the user's right; y down;
// z away from the camera, so away from the screen. Roll about +z takes the
// LED on the +x side (the user's right) down: a roll to the right.
#include <gtest/gtest.h>

#include <cmath>

#include "opentrack/OpentrackAxes.h"
#include "tracking/PoseEstimator.h"
#include "wiimote/HeadSimulator.h"

namespace {

struct Motion {
  const char* name;
  double position[3];
  double rollDeg;
  int axis;       // 0 x, 1 y, 2 z, 5 roll: the one that must move
  double amount;  // how far it truly moves on that axis (cm or degrees)
};

double field(const OpentrackDatagram& d, int axis) {
  const double f[6] = {d.x, d.y, d.z, d.yaw, d.pitch, d.roll};
  return f[axis];
}

// The device's estimate from one sample: exactly two spots, the order
// decided as the device decides it (swapped when the first pose's rotated
// (0, 1, 0) points down), a level remote (no tilt correction).
bool estimate(const WiiMoteSample& s, Pose& out) {
  const double* ch = s.channel.data();
  const double x0 = ch[4], y0 = ch[5], x1 = ch[7], y1 = ch[8];
  if (!PoseEstimator::spotAccepted(x0, y0, ch[6]) || !PoseEstimator::spotAccepted(x1, y1, ch[9]) ||
      PoseEstimator::spotAccepted(ch[10], ch[11], ch[12])) {
    return false;
  }
  if (!PoseEstimator::twoSpotPose(x0, y0, x1, y1, 0.205, out)) return false;
  if (PoseEstimator::orderSwapped(out.orientation)) return PoseEstimator::twoSpotPose(x1, y1, x0, y0, 0.205, out);
  return true;
}

Pose fromTruth(const WiiMoteTruth& t) {
  Pose p;
  p.position = Eigen::Vector3d(t.position[0], t.position[1], t.position[2]);
  p.orientation = PoseEstimator::fromXYZW(t.orientation);
  return p;
}

// The first sample of a still head at `position`, rolled `rollDeg`.
WiiMoteSample sampleAt(const double position[3], double rollDeg) {
  HeadSimulator::Config c;
  c.path = HeadSimulator::Path::Still;
  for (int k = 0; k < 3; ++k) c.position[k] = position[k];
  c.rotationDeg[2] = rollDeg;
  HeadSimulator sim(c);
  return sim.next();
}

TEST(OpentrackAxes, EachHeadMotionMovesItsOwnAxisPositively) {
  const double rest[3] = {0, 0, 1};
  const Motion motions[] = {
      {"5 cm to the user's right", {0.05, 0, 1}, 0, 0, 5},
      {"5 cm up", {0, -0.05, 1}, 0, 1, 5},
      {"10 cm away from the screen", {0, 0, 1.1}, 0, 2, 10},
      {"10 degrees of roll to the right", {0, 0, 1}, 10, 5, 10},
  };
  const WiiMoteSample restSample = sampleAt(rest, 0);
  Pose restEstimate;
  ASSERT_TRUE(estimate(restSample, restEstimate));
  for (const Motion& m : motions) {
    SCOPED_TRACE(m.name);
    const WiiMoteSample moved = sampleAt(m.position, m.rollDeg);
    Pose movedEstimate;
    ASSERT_TRUE(estimate(moved, movedEstimate));
    struct Source {
      const char* what;
      Pose before, after;
      double tolerance;  // of the moved axis, as a share of the motion
      double others;     // of the other axes, as a share of the motion
    } sources[] = {
        // The model's own errors (pinhole offsets 5 % large, whole-pixel
        // spots) stay well inside 20 % on the moved axis and under a tenth
        // of the motion on the others (seen from off the axis a pair looks
        // about 0.25 % closer together: 2.5 mm of depth). The truth is exact.
        {"estimated from the spots", restEstimate, movedEstimate, 0.2, 0.1},
        {"true pose", fromTruth(restSample.truth), fromTruth(moved.truth), 1e-9, 1e-9},
    };
    for (const Source& s : sources) {
      SCOPED_TRACE(s.what);
      const OpentrackDatagram before = OpentrackAxes::fromPose(s.before);
      const OpentrackDatagram after = OpentrackAxes::fromPose(s.after);
      EXPECT_EQ(after.yaw, 0.0);
      EXPECT_EQ(after.pitch, 0.0);
      for (int axis : {0, 1, 2, 5}) {
        const double change = field(after, axis) - field(before, axis);
        if (axis == m.axis) {
          EXPECT_NEAR(change, m.amount, s.tolerance * m.amount) << "axis " << axis;
        } else {
          EXPECT_LT(std::fabs(change), s.others * m.amount) << "axis " << axis << " moved by " << change;
        }
      }
    }
  }
}

// A rigid model's pose is in the head frame (x right, y up, z away from the
// camera, right-handed; the identity is the head upright facing the camera).
// Each motion is given by what the head does, not by an angle's sign: the
// nose (the head's -z) turning towards the user's right or up, the top of the
// head (its +y) leaning to the user's right.
Pose headPose(const Eigen::Vector3d& position, const Eigen::Quaterniond& orientation) {
  Pose p;
  p.frame = Pose::Frame::Head;
  p.position = position;
  p.orientation = orientation;
  return p;
}

// The rotation that takes `from` to `to` about the axis normal to both.
Eigen::Quaterniond turning(const Eigen::Vector3d& from, const Eigen::Vector3d& to) {
  return Eigen::Quaterniond::FromTwoVectors(from, to);
}

Eigen::Matrix3d yawPitchRoll(double thetaDeg, double phiDeg, double psiDeg) {
  const double k = M_PI / 180.0;
  return (Eigen::AngleAxisd(thetaDeg * k, Eigen::Vector3d::UnitY()) *
          Eigen::AngleAxisd(phiDeg * k, Eigen::Vector3d::UnitX()) *
          Eigen::AngleAxisd(psiDeg * k, Eigen::Vector3d::UnitZ()))
      .toRotationMatrix();
}

TEST(OpentrackAxesHeadFrame, EachOfTheSixMotionsMovesOnlyItsOwnAxisWithItsSign) {
  const double a = 20.0 * M_PI / 180.0;
  const Eigen::Vector3d nose(0, 0, -1), top(0, 1, 0);
  const Eigen::Vector3d rest(0.0, 0.0, 1.0);
  const Eigen::Quaterniond upright = Eigen::Quaterniond::Identity();
  struct Motion {
    const char* name;
    Pose pose;
    int axis;       // 0 x, 1 y, 2 z, 3 yaw, 4 pitch, 5 roll
    double amount;  // cm or degrees, positive: opentrack's sign
  };
  const Motion motions[] = {
      {"5 cm to the user's right", headPose(rest + Eigen::Vector3d(0.05, 0, 0), upright), 0, 5},
      {"5 cm up", headPose(rest + Eigen::Vector3d(0, 0.05, 0), upright), 1, 5},
      {"10 cm away from the screen", headPose(rest + Eigen::Vector3d(0, 0, 0.1), upright), 2, 10},
      {"turning 20 degrees to the right", headPose(rest, turning(nose, Eigen::Vector3d(std::sin(a), 0, -std::cos(a)))),
       3, 20},
      {"looking 20 degrees up", headPose(rest, turning(nose, Eigen::Vector3d(0, std::sin(a), -std::cos(a)))), 4, 20},
      {"rolling 20 degrees to the right", headPose(rest, turning(top, Eigen::Vector3d(std::sin(a), std::cos(a), 0))), 5,
       20},
  };
  const OpentrackDatagram before = OpentrackAxes::fromPose(headPose(rest, upright));
  EXPECT_EQ(before.yaw, 0.0);
  EXPECT_EQ(before.pitch, 0.0);
  EXPECT_EQ(before.roll, 0.0);
  for (const Motion& m : motions) {
    SCOPED_TRACE(m.name);
    const OpentrackDatagram after = OpentrackAxes::fromPose(m.pose);
    for (int axis = 0; axis < 6; ++axis) {
      const double change = field(after, axis) - field(before, axis);
      EXPECT_NEAR(change, axis == m.axis ? m.amount : 0.0, 1e-9) << "axis " << axis;
    }
  }
  // The position is the head frame's, y up, whatever the camera frame would say.
  const OpentrackDatagram up = OpentrackAxes::fromPose(headPose(Eigen::Vector3d(0.01, 0.02, 0.9), upright));
  EXPECT_NEAR(up.x, 1.0, 1e-12);
  EXPECT_NEAR(up.y, 2.0, 1e-12);
  EXPECT_NEAR(up.z, 90.0, 1e-12);
}

TEST(OpentrackAxesHeadFrame, CombinedTurnsDecomposeBackAndTheGimbalEdgeStaysFinite) {
  struct Case {
    double theta, phi, psi;  // Ry(theta) Rx(phi) Rz(psi), degrees
  };
  const Case cases[] = {
      {30, 20, 10},
      {-45, 30, -30},
      {45, -30, 30},
      {170, 10, -170},
      {-120, -60, 75},
      {10, 89.9, -5},
      // Looking straight up or down: only theta - psi (up) or theta + psi
      // (down) is determined; the angles must still give the same rotation.
      {30, 90, 20},
      {-50, -90, 10},
      {0, 90, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.theta << "," << c.phi << "," << c.psi);
    const Eigen::Matrix3d r = yawPitchRoll(c.theta, c.phi, c.psi);
    const OpentrackDatagram d = OpentrackAxes::fromPose(headPose(Eigen::Vector3d(0, 0, 1), Eigen::Quaterniond(r)));
    ASSERT_TRUE(std::isfinite(d.yaw) && std::isfinite(d.pitch) && std::isfinite(d.roll));
    EXPECT_LE(std::fabs(d.pitch), 90.0);
    // opentrack's angles, composed again with their signs undone, are the rotation.
    EXPECT_TRUE(yawPitchRoll(-d.yaw, d.pitch, -d.roll).isApprox(r, 1e-9)) << d.yaw << " " << d.pitch << " " << d.roll;
    if (std::fabs(c.phi) < 90.0) {
      EXPECT_NEAR(d.yaw, -c.theta, 1e-6);
      EXPECT_NEAR(d.pitch, c.phi, 1e-6);
      EXPECT_NEAR(d.roll, -c.psi, 1e-6);
    } else {
      EXPECT_NEAR(d.pitch, c.phi, 1e-6);
    }
  }
}

}  // namespace
