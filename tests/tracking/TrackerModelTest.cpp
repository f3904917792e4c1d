// The device with a rigid point model: the six-degree pose from the analog
// channels, as a tracker client and a pose sink receive it.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/tracking/SyntheticSpots.h"
#include "tests/tracking/TrackerFixture.h"
#include "tracking/PoseEstimator.h"

namespace tracking_test {
namespace {

struct RecordingSink : PoseSink {
  std::vector<Pose> poses;
  void takePose(const struct timeval&, const Pose& pose) override { poses.push_back(pose); }
};

class ModelFixture : public TrackerFixture {
 protected:
  void start(const char* model) {
    makeTracker();
    ASSERT_TRUE(tracker->setPointModel(parsedModel(model)));
    tracker->addPoseSink(sink);
    turn();
  }
  void TearDown() override {
    if (tracker) tracker->removePoseSink(sink);
    TrackerFixture::TearDown();
  }
  // The channels' spots for the model at `pose` (camera's head frame), point
  // i in slot slotOfPoint[i] (-1 hidden).
  std::vector<Spot> spotsOf(const TruePose& pose, const int slotOfPoint[4]) {
    ModelPoseSolver::Spot rendered[4];
    std::mt19937 random(1);
    EXPECT_TRUE(renderSpots(tracker->pointModel(), pose, slotOfPoint, 0.0, random, rendered));
    std::vector<Spot> spots(4, kUnseen);
    for (int s = 0; s < 4; ++s) {
      if (rendered[s].present) spots[s] = {rendered[s].u, rendered[s].v, 2};
    }
    return spots;
  }
  void feed(const Eigen::Vector3d& accel, const std::vector<Spot>& spots) {
    sendAnalog(accel, spots);
    ASSERT_EQ(turn(), 1u);
    ASSERT_TRUE(allFinite(last()));
  }
  Eigen::Matrix3d reportedRotation() const { return reportedQuat(last()).normalized().toRotationMatrix(); }
  Eigen::Vector3d reportedPosition() const { return {last().pos[0], last().pos[1], last().pos[2]}; }

  RecordingSink sink;
};

const Eigen::Vector3d kLevel(0, 0, 1);
const int kInOrder[4] = {0, 1, 2, 3};

// Each frame's pose reaches the client and the sinks in the head frame, from
// spots in any slots (an empty slot before present ones included).
TEST_F(ModelFixture, PosesInTheHeadFrameFromAnySlots) {
  start("cap:70,40,100");
  const int slotsWithGap[4] = {3, 1, 2, -1};
  const TruePose poses[] = {
      {headRotation(20, -10, 5), {0.05, -0.02, 0.9}},
      {headRotation(22, -9, 5), {0.06, -0.02, 0.9}},
  };
  const int* slots[] = {kInOrder, slotsWithGap};
  for (int i = 0; i < 2; ++i) {
    feed(kLevel, spotsOf(poses[i], slots[i]));
    EXPECT_LT(angleBetweenDegrees(reportedRotation(), poses[i].rotation), 1e-5) << i;
    EXPECT_LT((reportedPosition() - poses[i].position).norm(), 1e-7) << i;
    ASSERT_EQ(sink.poses.size(), static_cast<size_t>(i + 1));
    EXPECT_EQ(sink.poses.back().frame, Pose::Frame::Head);
    EXPECT_LT(angleBetweenDegrees(sink.poses.back().orientation.toRotationMatrix(), poses[i].rotation), 1e-5);
  }
  ModelPoseSolver::Result result;
  ASSERT_TRUE(tracker->lastModelResult(result));
  EXPECT_EQ(result.pointOfSlot[0], -1);
  EXPECT_EQ(result.pointOfSlot[3], 0);
}

// A frame with too few spots (or none that fit) and the reports of the
// interval carry the last pose; no new pose reaches the sinks.
TEST_F(ModelFixture, WithoutAPoseTheLastOneStands) {
  start("cap:70,40,100");
  const TruePose pose{headRotation(-15, 5, 0), {0, 0, 1.1}};
  feed(kLevel, spotsOf(pose, kInOrder));
  const vrpn_TRACKERCB seen = last();
  const int hidden[4] = {0, -1, 1, -1};
  feed(kLevel, spotsOf(pose, hidden));
  ModelPoseSolver::Result result;
  ASSERT_TRUE(tracker->lastModelResult(result));
  EXPECT_EQ(result.outcome, ModelPoseSolver::Outcome::TooFewSpots);
  feed(kLevel, {{400, 380, 2}, {500, 380, 2}, {600, 380, 2}});  // on one line
  ASSERT_TRUE(tracker->lastModelResult(result));
  EXPECT_EQ(result.outcome, ModelPoseSolver::Outcome::NoFit);
  TestClock::advanceMicros(200000);
  ASSERT_EQ(turn(), 1u);  // due by the interval
  for (int k = 0; k < 3; ++k) EXPECT_EQ(last().pos[k], seen.pos[k]);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(last().quat[k], seen.quat[k]);
  EXPECT_EQ(sink.poses.size(), 1u);
}

// A remote pitched or rolled, looking at a head upright that faces it: the
// camera sees the head turned by the inverse of its tilt, the accelerometer
// reads that tilt, and the corrected orientation is the identity (pitch or
// roll alone), or upright with the turn about the vertical that the
// shortest rotation leaves (both: gravity does not show that turn).
TEST_F(ModelFixture, TiltCorrectionTurnsTheWholeOrientation) {
  const double d = 3.14159265358979323846 / 180;
  struct Case {
    Eigen::Matrix3d camera;
    bool identity;
  };
  const Case cases[] = {
      {Eigen::AngleAxisd(20 * d, Eigen::Vector3d::UnitX()).toRotationMatrix(), true},
      {Eigen::AngleAxisd(-15 * d, Eigen::Vector3d::UnitX()).toRotationMatrix(), true},
      {Eigen::AngleAxisd(25 * d, Eigen::Vector3d::UnitZ()).toRotationMatrix(), true},
      {(Eigen::AngleAxisd(10 * d, Eigen::Vector3d::UnitX()) * Eigen::AngleAxisd(12 * d, Eigen::Vector3d::UnitZ()))
           .toRotationMatrix(),
       false},
  };
  for (const Case& c : cases) {
    start("cap:70,40,100");
    TruePose seen;
    seen.rotation = c.camera.transpose();
    seen.position = Eigen::Vector3d(0, 0, 1.0);  // on the camera's axis
    const Eigen::Vector3d up = c.camera.transpose() * Eigen::Vector3d::UnitY();
    const Eigen::Vector3d reading(up.x(), -up.z(), up.y());  // accelerometer axes
    // Three distinct readings in one direction fill the averaged history.
    for (double scale : {1.0, 1.001, 1.002}) feed(scale * reading, spotsOf(seen, kInOrder));
    if (c.identity) {
      EXPECT_LT(angleBetweenDegrees(reportedRotation(), Eigen::Matrix3d::Identity()), 1e-6);
    } else {
      EXPECT_LT((reportedRotation() * Eigen::Vector3d::UnitY() - Eigen::Vector3d::UnitY()).norm(), 1e-8);
      EXPECT_GT(angleBetweenDegrees(seen.rotation, Eigen::Matrix3d::Identity()), 10.0);
    }
    EXPECT_LT((reportedPosition() - seen.position).norm(), 1e-7);  // not corrected
    // A level reading leaves the camera's view as it is.
    for (double scale : {1.0, 1.001, 1.002}) feed(scale * kLevel, spotsOf(seen, kInOrder));
    EXPECT_LT(angleBetweenDegrees(reportedRotation(), seen.rotation), 1e-6);
  }
}

// Back to the two LEDs: the two-spot pose in the camera frame exactly.
TEST_F(ModelFixture, TheTwoLedModelRestoresTheTwoSpotPose) {
  start("clip:40,30,60,50");
  ASSERT_TRUE(tracker->setPointModel(PointModel()));
  ModelPoseSolver::Result result;
  EXPECT_FALSE(tracker->lastModelResult(result));
  feed(kLevel, {{612, 334, 2}, {412, 434, 2}});
  Pose expected;
  ASSERT_TRUE(PoseEstimator::twoSpotPose(612, 334, 412, 434, 0.205f, expected));
  ASSERT_EQ(sink.poses.size(), 1u);
  EXPECT_EQ(sink.poses.back().frame, Pose::Frame::Camera);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(last().pos[k], expected.position[k]);
  double q[4];
  PoseEstimator::toXYZW(expected.orientation, q);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(last().quat[k], q[k]);
}

}  // namespace
}  // namespace tracking_test
