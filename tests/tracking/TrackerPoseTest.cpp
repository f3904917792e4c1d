// The head pose as it reaches a tracker client, fed through the analog
// channels the way the Wii Remote device publishes them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tests/tracking/TrackerFixture.h"

namespace tracking_test {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const Eigen::Vector3d kLevel(0, 0, 1);
const Eigen::Vector3d kUp(0, 0, 1);

// Spot 0 right of spot 1 on one row: roll 0, order 0, on the axis.
const std::vector<Spot> kLevelPair = {{612, 384, 2}, {412, 384, 2}};

class PoseFixture : public TrackerFixture {
 protected:
  // A device that has sent its first report.
  void start() {
    makeTracker();
    ASSERT_EQ(turn(), 1u);
  }
  // One analog report and the device turn it makes due.
  void feed(const Eigen::Vector3d& accel, const std::vector<Spot>& spots) {
    sendAnalog(accel, spots);
    ASSERT_EQ(turn(), 1u);
    ASSERT_TRUE(allFinite(last()));
  }
  void expectPose(const double p[3], const double q[4], double tol) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(last().pos[k], p[k], tol) << "pos " << k;
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(last().quat[k], q[k], tol) << "quat " << k;
  }
  void expectSameAs(const vrpn_TRACKERCB& r) {
    for (int k = 0; k < 3; ++k) EXPECT_EQ(last().pos[k], r.pos[k]) << "pos " << k;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(last().quat[k], r.quat[k]) << "quat " << k;
  }
  // The tilt correction that turns the mean of the readings onto +z.
  static bool turnsOntoUp(const Eigen::Quaterniond& q, const Eigen::Vector3d& sum) {
    return (q * sum.normalized()).isApprox(kUp, 1e-12);
  }
};

struct WorkedCase {
  Spot s0, s1;
  double pos[3];
  double quat[4];
  int flip;
};

TEST_F(PoseFixture, WorkedCasesThroughTheChannels) {
  const WorkedCase cases[] = {
      {{412, 384, 2}, {612, 384, 2}, {0, 0, 1.3960}, {0, 0, 0, 1}, 1},
      {{712, 484, 3}, {512, 484, 3}, {0.1074, 0.1042, 1.3960}, {0, 0, 0, 1}, 0},
      {{612, 334, 1}, {412, 434, 1}, {0, 0, 1.2481}, {0, 0, -0.2298, 0.9732}, 0},
  };
  for (const WorkedCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "spot 0 (" << c.s0.x << ", " << c.s0.y << ")");
    start();
    feed(kLevel, {c.s0, c.s1});
    expectPose(c.pos, c.quat, 1e-4);
    EXPECT_EQ(tracker->flip_state, c.flip);
    const vrpn_TRACKERCB first = last();
    // The same spots again: the decided order stands and the pose repeats.
    TestClock::advanceMicros(5000);
    feed(kLevel, {c.s0, c.s1});
    expectSameAs(first);
    EXPECT_EQ(tracker->flip_state, c.flip);
  }
}

TEST_F(PoseFixture, DecidedOrderStandsWhenTheHeadRollsPastAQuarterTurn) {
  start();
  feed(kLevel, {{412, 384, 2}, {612, 384, 2}});
  ASSERT_EQ(tracker->flip_state, 1);
  // The spots trade places in the device's order: with the order kept, the roll
  // comes out a half turn.
  feed(kLevel, {{612, 384, 2}, {412, 384, 2}});
  EXPECT_EQ(tracker->flip_state, 1);
  EXPECT_NEAR(std::fabs(last().quat[2]), 1.0, 1e-12);
  EXPECT_NEAR(last().quat[3], 0.0, 1e-12);
  EXPECT_NEAR(last().pos[2], 1.3960, 1e-4);
}

struct AcceptanceCase {
  const char* what;
  std::vector<Spot> spots;
  int channels;  // published channel count
  double count;  // spot_count afterwards
  bool newPose;  // the report carries a new pose
  int flip;      // order afterwards
};

TEST_F(PoseFixture, SpotAcceptance) {
  const AcceptanceCase cases[] = {
      {"two spots, spot 2 unseen", {{612, 334, 1}, {412, 434, 1}, kUnseen}, 96, 2, true, 0},
      {"spot 1 zeros", {{612, 334, 1}, {0, 0, 0}}, 96, 1, false, 2},
      {"spot 1 size 0", {{612, 334, 1}, {412, 434, 0}}, 96, 1, false, 2},
      {"spot 1 x 0", {{612, 334, 1}, {0, 434, 1}}, 96, 1, false, 2},
      {"spot 1 x NaN", {{612, 334, 1}, {kNaN, 434, 1}}, 96, 1, false, 2},
      {"spot 1 y infinite", {{612, 334, 1}, {412, kInf, 1}}, 96, 1, false, 2},
      {"three spots", {{612, 334, 1}, {412, 434, 1}, {300, 300, 1}}, 96, 3, false, 2},
      {"four spots", {{612, 334, 1}, {412, 434, 1}, {300, 300, 1}, {1, 1, 1}}, 96, 4, false, 2},
      {"all unseen", {}, 96, 2, false, 0},
      {"spot 0 size 0", {{612, 334, 0}, {412, 434, 1}}, 96, 2, false, 0},
      {"spot 0 x 0", {{0, 334, 1}, {412, 434, 1}}, 96, 2, false, 0},
      {"report ends inside spot 1", {{612, 334, 1}, {412, 434, 1}}, 9, 1, false, 2},
      {"report ends before spot 0", {{612, 334, 1}, {412, 434, 1}}, 6, 2, false, 0},
  };
  for (const AcceptanceCase& c : cases) {
    SCOPED_TRACE(c.what);
    start();
    wiimote->setNumChannels(96);
    feed(kLevel, {{712, 484, 2}, {512, 484, 2}});
    const vrpn_TRACKERCB before = last();
    ASSERT_EQ(tracker->flip_state, 0);

    wiimote->setNumChannels(c.channels);
    feed(kLevel, c.spots);
    EXPECT_EQ(tracker->spot_count, c.count);
    EXPECT_EQ(tracker->flip_state, c.flip);
    if (c.newPose) {
      EXPECT_NE(last().pos[2], before.pos[2]);
    } else {
      expectSameAs(before);
    }
    // Spots after the first rejected one keep what they held.
    if (c.count == 1) {
      EXPECT_EQ(tracker->spot_x[1], 512);
    }
  }
}

TEST_F(PoseFixture, CoincidentSpotsLeaveTheLastPoseAndTheOrder) {
  start();
  feed(kLevel, {{412, 384, 2}, {612, 384, 2}});
  ASSERT_EQ(tracker->flip_state, 1);
  const vrpn_TRACKERCB before = last();
  feed(kLevel, {{500, 400, 2}, {500, 400, 2}});
  expectSameAs(before);
  EXPECT_EQ(tracker->flip_state, 1);
  EXPECT_EQ(tracker->spot_count, 2);
  // The correction is not combined twice into a pose that was not recomputed.
  feed(Eigen::Vector3d(0.2, 0.1, 0.97), {{500, 400, 2}, {500, 400, 2}});
  expectSameAs(before);
  // And from undecided, coincident spots decide nothing.
  start();
  feed(kLevel, {{500, 400, 2}, {500, 400, 2}});
  EXPECT_EQ(tracker->flip_state, 2);
  EXPECT_EQ(last().pos[2], 1.0);
}

TEST_F(PoseFixture, GravityHistoryAdvancesOnlyPastUsedReadings) {
  const Eigen::Vector3d r1(0.1, 0.0, 1.0), r2(0.0, 0.2, 0.98), r3(-0.1, 0.1, 0.99);

  // Each reading followed by a refresh: the correction uses all three.
  start();
  feed(r1, kLevelPair);
  EXPECT_TRUE(turnsOntoUp(reportedQuat(last()), r1 + kUp + kUp));
  feed(r2, kLevelPair);
  feed(r3, kLevelPair);
  EXPECT_TRUE(turnsOntoUp(reportedQuat(last()), r1 + r2 + r3));
  EXPECT_EQ(tracker->gravity_newest, r3);
  EXPECT_EQ(tracker->gravity_middle, r2);
  EXPECT_EQ(tracker->gravity_oldest, r1);
  EXPECT_FALSE(tracker->gravity_pending);

  // r3 arriving before r2 was used replaces it.
  start();
  feed(r1, kLevelPair);
  sendAnalog(r2, kLevelPair);
  feed(r3, kLevelPair);
  EXPECT_TRUE(turnsOntoUp(reportedQuat(last()), r3 + r1 + kUp));
  EXPECT_EQ(tracker->gravity_middle, r1);
  EXPECT_EQ(tracker->gravity_oldest, kUp);

  // The same reading again changes nothing.
  start();
  feed(r1, kLevelPair);
  const vrpn_TRACKERCB afterR1 = last();
  feed(r1, kLevelPair);
  EXPECT_FALSE(tracker->gravity_pending);
  EXPECT_EQ(tracker->gravity_middle, kUp);
  expectSameAs(afterR1);
}

TEST_F(PoseFixture, FirstRefreshAfterResetUsesThreeLevelSamples) {
  start();
  // A tilted history and correction first, so that the reset has to undo them.
  feed(Eigen::Vector3d(0.3, 0.0, 0.95), kLevelPair);
  feed(Eigen::Vector3d(0.0, -0.3, 0.95), kLevelPair);
  ASSERT_LT(std::fabs(last().quat[3]), 1.0 - 1e-6);
  tracker->reset();
  EXPECT_TRUE(tracker->gravity_pending);
  EXPECT_EQ(tracker->gravity_newest, kUp);
  EXPECT_EQ(tracker->gravity_middle, kUp);
  EXPECT_EQ(tracker->gravity_oldest, kUp);
  feed(kUp, kLevelPair);  // equal to the reset samples: no new reading
  EXPECT_EQ(last().quat[0], 0.0);
  EXPECT_EQ(last().quat[1], 0.0);
  EXPECT_EQ(last().quat[2], 0.0);
  EXPECT_EQ(last().quat[3], 1.0);
  EXPECT_FALSE(tracker->gravity_pending);
  EXPECT_EQ(tracker->gravity_correction.orientation.coeffs(), Eigen::Quaterniond::Identity().coeffs());
}

TEST_F(PoseFixture, ReadingZeroOneZeroIsNoReading) {
  const Eigen::Vector3d r1(0.3, 0.0, 0.95), r2(0.0, -0.2, 1.0);
  start();
  feed(r1, kLevelPair);
  const Eigen::Quaterniond c1 = tracker->gravity_correction.orientation;
  ASSERT_LT(std::fabs(c1.w()), 1.0 - 1e-6);  // a real tilt
  feed(Eigen::Vector3d(0, 1, 0), kLevelPair);
  // Neither computed nor combined: the roll alone (0) is reported.
  EXPECT_EQ(last().quat[0], 0.0);
  EXPECT_EQ(last().quat[1], 0.0);
  EXPECT_EQ(last().quat[2], 0.0);
  EXPECT_EQ(last().quat[3], 1.0);
  EXPECT_EQ(tracker->gravity_correction.orientation.coeffs(), c1.coeffs());
  EXPECT_TRUE(tracker->gravity_pending);
  // Unused, (0, 1, 0) is overwritten by the next reading.
  feed(r2, kLevelPair);
  EXPECT_TRUE(turnsOntoUp(reportedQuat(last()), r2 + r1 + kUp));
}

TEST_F(PoseFixture, ReadingsWithoutADirectionKeepTheCorrection) {
  const Eigen::Vector3d r1(0.1, 0.0, 1.0);
  start();
  feed(r1, kLevelPair);
  const vrpn_TRACKERCB tilted = last();
  const Eigen::Vector3d cancelling = -(r1 + kUp);  // newest + middle + oldest = 0
  feed(cancelling, kLevelPair);
  expectSameAs(tilted);
  EXPECT_FALSE(tracker->gravity_pending);
  EXPECT_EQ(tracker->gravity_newest, cancelling);

  // A non-finite component: the reading is ignored altogether.
  feed(Eigen::Vector3d(kNaN, 0, 1), kLevelPair);
  feed(Eigen::Vector3d(0, kInf, 1), kLevelPair);
  EXPECT_EQ(tracker->gravity_newest, cancelling);
  EXPECT_EQ(tracker->gravity_middle, r1);
  EXPECT_FALSE(tracker->gravity_pending);
  expectSameAs(tilted);
}

TEST_F(PoseFixture, UpsideDownRemoteIsTurnedHalfAboutY) {
  start();
  feed(Eigen::Vector3d(0, 0, -1), kLevelPair);
  feed(Eigen::Vector3d(0, 1e-4, -1), kLevelPair);
  feed(Eigen::Vector3d(0, -1e-4, -1), kLevelPair);  // the mean is exactly -z
  const double q[4] = {0, -1, 0, 0};
  const double p[3] = {0, 0, 1.3960};
  expectPose(p, q, 1e-4);
  EXPECT_NEAR(last().quat[1], -1.0, 1e-12);
}

TEST_F(PoseFixture, TiltCorrectsTheOrientationOnTheRightOnly) {
  const Eigen::Vector3d r1(0.2, -0.1, 0.97);
  start();
  feed(kLevel, {{612, 334, 1}, {412, 434, 1}});
  const vrpn_TRACKERCB level = last();
  feed(r1, {{612, 334, 1}, {412, 434, 1}});
  const double theta = std::atan2(-100.0, 200.0);
  const Eigen::Quaterniond roll(std::cos(theta / 2), 0, 0, std::sin(theta / 2));  // w first
  // roll x correction: undoing the roll leaves the rotation that turns the mean up.
  EXPECT_TRUE(turnsOntoUp(roll.conjugate() * reportedQuat(last()), r1 + kLevel + kUp));
  for (int k = 0; k < 3; ++k) EXPECT_EQ(last().pos[k], level.pos[k]);  // position untouched
}

TEST_F(PoseFixture, LostSpotsRepeatTheLastComputationWithTheCurrentCorrection) {
  const Eigen::Vector3d r1(0.2, -0.1, 0.97);
  start();
  feed(kLevel, {{612, 334, 1}, {412, 434, 1}});
  const vrpn_TRACKERCB seen = last();
  feed(kLevel, {});
  expectSameAs(seen);
  EXPECT_EQ(tracker->flip_state, 0);
  feed(r1, {});  // spots still gone, the remote tilts
  for (int k = 0; k < 3; ++k) EXPECT_EQ(last().pos[k], seen.pos[k]);
  EXPECT_NE(last().quat[0], seen.quat[0]);
  const Eigen::Quaterniond roll = reportedQuat(seen);
  EXPECT_TRUE(turnsOntoUp(roll.conjugate() * reportedQuat(last()), r1 + kLevel + kUp));
}

}  // namespace
}  // namespace tracking_test
