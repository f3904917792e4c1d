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

}  // namespace
