// The pose smoother: every position axis and the orientation follow the 1€
// sequence worked out by hand in OneEuroHandSequence.h (a rotation about one
// axis by that many radians), depth and roll with their speed scale, stamps
// decide the steps, and gaps, repeated stamps and reset restart it.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/tracking/OneEuroHandSequence.h"
#include "tracking/PoseEstimator.h"
#include "tracking/PoseSmoother.h"

namespace {

using one_euro_test::handParameters;
using one_euro_test::HandStep;
using one_euro_test::kHandSequence;

// The hand sequence's stamps: 1700000000 s and this many microseconds.
const long kFirstUsec = 990000;

struct timeval stampAt(long usec) {
  return {1700000000 + usec / 1000000, usec % 1000000};
}

Eigen::Quaterniond about(const Eigen::Vector3d& axis, double angle) {
  return Eigen::Quaterniond(Eigen::AngleAxisd(angle, axis.normalized()));
}

// The angle of `q` about `axis` (q being a rotation about that axis).
double angleAbout(const Eigen::Quaterniond& q, const Eigen::Vector3d& axis) {
  return 2 * std::atan2(q.vec().dot(axis.normalized()), q.w());
}

// A pose carrying `value` on x, its negative on z (the same speeds, so the
// same weights), a constant y, and the rotation by `value` radians about
// `axis`. An axis smoothed with another's speed or value would show.
Pose poseOf(double value, const Eigen::Vector3d& axis) {
  Pose p;
  p.position = Eigen::Vector3d(0.1 + value, 0.2, 1 - value);
  p.orientation = about(axis, value);
  return p;
}

// Which parts of the pose must carry a value.
enum Parts { kAll, kSideways, kDepthAndRoll };

void expectCarries(const Pose& p, double value, const Eigen::Vector3d& axis, Parts parts = kAll) {
  EXPECT_NEAR(p.position.y(), 0.2, 1e-12);
  EXPECT_NEAR(p.orientation.norm(), 1.0, 1e-12);
  if (parts != kDepthAndRoll) {
    EXPECT_NEAR(p.position.x(), 0.1 + value, 1e-12);
  }
  if (parts != kSideways) {
    EXPECT_NEAR(p.position.z(), 1 - value, 1e-12);
    EXPECT_NEAR(angleAbout(p.orientation, axis), value, 1e-12);
  }
}

TEST(PoseSmoother, EachAxisAndTheRotationFollowTheHandSequence) {
  const Eigen::Vector3d axes[] = {Eigen::Vector3d::UnitZ(), Eigen::Vector3d::UnitX(), Eigen::Vector3d(1, -2, 0.5)};
  for (const Eigen::Vector3d& axis : axes) {
    SCOPED_TRACE(::testing::Message() << "axis " << axis.transpose());
    PoseSmoother smoother(handParameters(), PoseSmoother::kDefaultLedDistance, PoseSmoother::SpeedScaling::None);
    long usec = kFirstUsec;
    for (const HandStep& s : kHandSequence) {
      SCOPED_TRACE(s.value);
      usec += s.stepUsec;
      expectCarries(smoother.filter(poseOf(s.value, axis), stampAt(usec)), s.expected, axis);
    }
    expectCarries(smoother.current(), one_euro_test::kHandLast, axis);
  }
}

TEST(PoseSmoother, DepthAndRollSpeedsCountAsTheSidewaysMotionThatMovesTheSpotsAsFast) {
  // At depth z, with LEDs D apart, a depth motion of c (z / (w D)) units and a
  // roll of c / D radians (w the depth speed weight) move the spots as fast
  // as a sideways motion of c units, and are smoothed alike: here each
  // follows the hand sequence, with BETA given per unit c. The depth is
  // moved by a millionth of itself, so that the scale D / z stays put to
  // that precision. A depth scale that did not change with the depth, or a
  // roll scale that did, would follow the sequence at one depth at most.
  const double ledDistances[] = {PoseSmoother::kDefaultLedDistance, 0.1};
  const double depths[] = {0.5, 1.0, 2.0};
  const Eigen::Vector3d axis = Eigen::Vector3d::UnitZ();
  for (const double d : ledDistances) {
    for (const double z : depths) {
      SCOPED_TRACE(::testing::Message() << "LEDs " << d << " m apart, depth " << z << " m");
      const double unitDepth = 1e-6 * z;
      const double unit = unitDepth * PoseSmoother::kDepthSpeedWeight * d / z;
      const double unitRoll = unit / d;
      OneEuroParameters parameters = handParameters();
      parameters.beta /= unit;
      PoseSmoother smoother(parameters, d);
      long usec = kFirstUsec;
      for (const HandStep& s : kHandSequence) {
        SCOPED_TRACE(s.value);
        usec += s.stepUsec;
        Pose pose;
        pose.position = Eigen::Vector3d(s.value * unit, 0.2, z + s.value * unitDepth);
        pose.orientation = about(axis, s.value * unitRoll);
        const Pose& out = smoother.filter(pose, stampAt(usec));
        EXPECT_NEAR(out.position.x() / unit, s.expected, 1e-9);
        EXPECT_NEAR((out.position.z() - z) / unitDepth, s.expected, 1e-4);
        EXPECT_NEAR(angleAbout(out.orientation, axis) / unitRoll, s.expected, 1e-6);
      }
    }
  }
}

TEST(PoseSmoother, RepeatedOrBackwardStampsGapsAndResetRestartAtTheNewPose) {
  const Eigen::Vector3d z = Eigen::Vector3d::UnitZ();
  const long longest = static_cast<long>(OneEuroFilter::kLongestStep * 1e6);
  struct Case {
    const char* what;
    long afterUsec;  // stamp of the restarting pose after the second one's
    bool reset;
  } cases[] = {
      {"same stamp", 0, false}, {"backward stamp", -10000, false}, {"gap", longest + 1, false}, {"reset", 10000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PoseSmoother smoother(handParameters(), PoseSmoother::kDefaultLedDistance, PoseSmoother::SpeedScaling::None);
    smoother.filter(poseOf(0, z), stampAt(kFirstUsec));
    smoother.filter(poseOf(2, z), stampAt(kFirstUsec + 10000));
    if (c.reset) {
      smoother.reset();
      EXPECT_FALSE(smoother.running());
    }
    const long restartAt = kFirstUsec + 10000 + c.afterUsec;
    expectCarries(smoother.filter(poseOf(0.5, z), stampAt(restartAt)), 0.5, z);
    // Started afresh, without speed: the hand sequence's second step, shifted.
    expectCarries(smoother.filter(poseOf(2.5, z), stampAt(restartAt + 10000)), 0.5 + 4.0 / 3, z);
  }
  // The longest step itself is bridged.
  PoseSmoother smoother(handParameters());
  smoother.filter(poseOf(0, z), stampAt(0));
  const Pose& bridged = smoother.filter(poseOf(2, z), stampAt(longest));
  EXPECT_GT(bridged.position.x(), 0.1);
  EXPECT_LT(bridged.position.x(), 2.1);
}

TEST(PoseSmoother, StepsComeFromTheStampsWithoutLosingMicroseconds) {
  // Seconds since 1970 as one double keep only about 0.2 us; the step is
  // taken field by field.
  EXPECT_NEAR(PoseSmoother::secondsBetween({1700000000, 990000}, {1700000001, 5000}), 0.015, 1e-12);
  EXPECT_NEAR(PoseSmoother::secondsBetween({1700000001, 5000}, {1700000000, 990000}), -0.015, 1e-12);
  EXPECT_NEAR(PoseSmoother::secondsBetween({1700000000, 1}, {1700000000, 2}), 1e-6, 1e-15);
  // Extreme stamps from a peer give a huge step (a gap), never an overflow.
  const double huge = PoseSmoother::secondsBetween({-2147483647 - 1, 0}, {2147483647, 999999});
  EXPECT_TRUE(OneEuroFilter::breaksAt(huge));
}

}  // namespace
