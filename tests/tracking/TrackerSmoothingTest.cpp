// The device's new poses: its pose sinks, and smoothing on and off. With
// smoothing off the reports are the formulas' results (TrackerPoseTest.cpp
// checks them exactly); here, what the sinks get and when, and that with
// smoothing on each new pose goes through a PoseSmoother stepped by the
// analog reports' stamps.
#include <gtest/gtest.h>

#include <vector>

#include "tests/tracking/TrackerFixture.h"
#include "tracking/PoseSmoother.h"

namespace tracking_test {
namespace {

const Eigen::Vector3d kLevel(0, 0, 1);

struct Heard {
  struct timeval stamp;
  Pose pose;
};

// A sink that keeps what it is given.
struct RecordingSink : PoseSink {
  void takePose(const struct timeval& stamp, const Pose& pose) override { heard.push_back({stamp, pose}); }
  std::vector<Heard> heard;
};

// Two spots that move a little from sample to sample (right and rolling).
std::vector<Spot> pairAt(int i) { return {{612.0 + 3 * i, 384.0 + i, 2}, {412.0 + 3 * i, 384.0 - i, 2}}; }

struct timeval stampOf(int i) {
  return {1700000100, 10000 * i};
}

class SmoothingFixture : public TrackerFixture {
 protected:
  void start(const std::optional<OneEuroParameters>& smoothing) {
    makeTracker(60.0f, ledDistance);
    ASSERT_TRUE(tracker->setSmoothing(smoothing));
    tracker->addPoseSink(sink);
    ASSERT_EQ(turn(), 1u);
  }
  // One analog report and the report it makes due.
  void feed(const std::vector<Spot>& spots, struct timeval stamp) {
    sendAnalog(kLevel, spots, stamp);
    ASSERT_EQ(turn(), 1u);
  }
  static Pose reportedPose(const vrpn_TRACKERCB& r) {
    Pose p;
    p.position = Eigen::Vector3d(r.pos[0], r.pos[1], r.pos[2]);
    p.orientation = reportedQuat(r);
    return p;
  }
  static void expectSame(const Pose& a, const Pose& b) {
    EXPECT_EQ(a.position, b.position);
    EXPECT_EQ(a.orientation.coeffs(), b.orientation.coeffs());
  }
  // The raw poses of samples 0..n-1, as the device reports them unsmoothed.
  std::vector<Pose> rawPoses(int n) {
    start(std::nullopt);
    std::vector<Pose> out;
    for (int i = 0; i < n; ++i) {
      feed(pairAt(i), stampOf(i));
      out.push_back(reportedPose(last()));
    }
    heard.clear();
    reports.clear();
    return out;
  }

  RecordingSink sink;
  std::vector<Heard>& heard = sink.heard;
  float ledDistance = 0.205f;
};

TEST_F(SmoothingFixture, SinkHearsEachNewPoseOnceAsReported) {
  start(std::nullopt);
  EXPECT_TRUE(heard.empty()) << "the first report carries no new pose";
  for (int i = 0; i < 3; ++i) {
    feed(pairAt(i), stampOf(i));
    ASSERT_EQ(heard.size(), static_cast<size_t>(i + 1));
    expectSame(heard.back().pose, reportedPose(last()));
    EXPECT_EQ(heard.back().stamp.tv_sec, stampOf(i).tv_sec);
    EXPECT_EQ(heard.back().stamp.tv_usec, stampOf(i).tv_usec);
  }
  // No new pose: an interval repeat, a report whose spot 0 is missing (the
  // old spots are computed again), three spots, a reset.
  TestClock::advanceMicros(20000);
  ASSERT_EQ(turn(), 1u);
  feed({kUnseen, kUnseen}, stampOf(3));
  feed({{600, 300, 2}, {500, 300, 2}, {100, 100, 1}}, stampOf(4));
  tracker->reset();
  ASSERT_EQ(turn(), 1u);
  EXPECT_EQ(heard.size(), 3u);
  // Two spots again: a new pose.
  feed(pairAt(5), stampOf(5));
  EXPECT_EQ(heard.size(), 4u);
}

TEST_F(SmoothingFixture, SmoothingOnReportsThePosesThroughTheFilterStampedByTheReports) {
  // LEDs other than the default apart: the smoother counts the roll speed by
  // the device's own LED distance.
  ledDistance = 0.15f;
  const int n = 6;
  const std::vector<Pose> raw = rawPoses(n);
  OneEuroParameters parameters;
  parameters.minCutoff = 2.0;
  parameters.beta = 0.5;
  start(parameters);
  PoseSmoother expected(parameters, ledDistance);
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    feed(pairAt(i), stampOf(i));
    const Pose& smoothed = expected.filter(raw[i], stampOf(i));
    expectSame(reportedPose(last()), smoothed);
    ASSERT_EQ(heard.size(), static_cast<size_t>(i + 1));
    expectSame(heard.back().pose, smoothed);
    if (i > 0) {
      EXPECT_GT((smoothed.position - raw[i].position).norm(), 1e-4) << "smoothing does something";
    }
  }
  // Interval repeats and stale spots carry the smoothed pose, not the raw one.
  const Pose held = expected.current();
  TestClock::advanceMicros(20000);
  ASSERT_EQ(turn(), 1u);
  expectSame(reportedPose(last()), held);
  feed({kUnseen, kUnseen}, stampOf(n));
  expectSame(reportedPose(last()), held);
  EXPECT_EQ(heard.size(), static_cast<size_t>(n));
}

// Every sink gets every new pose once, smoothed one step before them all
// (each gets the reported pose, not a pose smoothed once per sink), in the
// order they were added; a sink removed, or added twice, is called no more
// than its list says.
TEST_F(SmoothingFixture, EverySinkGetsEachNewPoseOnceSmoothedBeforeThemAll) {
  const int n = 5;
  const std::vector<Pose> raw = rawPoses(n);
  OneEuroParameters parameters;
  parameters.minCutoff = 2.0;
  parameters.beta = 0.5;
  start(parameters);
  std::vector<int> order;
  struct OrderSink : PoseSink {
    OrderSink(std::vector<int>& order, int id) : order(order), id(id) {}
    void takePose(const struct timeval& stamp, const Pose& pose) override {
      order.push_back(id);
      heard.push_back({stamp, pose});
    }
    std::vector<int>& order;
    int id;
    std::vector<Heard> heard;
  } first(order, 1), second(order, 2);
  tracker->removePoseSink(sink);
  tracker->addPoseSink(first);
  tracker->addPoseSink(second);
  tracker->addPoseSink(first);  // already there
  PoseSmoother expected(parameters, ledDistance);
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    feed(pairAt(i), stampOf(i));
    const Pose& smoothed = expected.filter(raw[i], stampOf(i));
    expectSame(reportedPose(last()), smoothed);
    for (const OrderSink* s : {&first, &second}) {
      ASSERT_EQ(s->heard.size(), static_cast<size_t>(i + 1));
      expectSame(s->heard.back().pose, smoothed);
      EXPECT_EQ(s->heard.back().stamp.tv_sec, stampOf(i).tv_sec);
      EXPECT_EQ(s->heard.back().stamp.tv_usec, stampOf(i).tv_usec);
    }
  }
  EXPECT_TRUE(heard.empty()) << "a removed sink is not called";
  std::vector<int> expectedOrder;
  for (int i = 0; i < n; ++i) expectedOrder.insert(expectedOrder.end(), {1, 2});
  EXPECT_EQ(order, expectedOrder);
  tracker->removePoseSink(first);
  feed(pairAt(n), stampOf(n));
  EXPECT_EQ(first.heard.size(), static_cast<size_t>(n));
  EXPECT_EQ(second.heard.size(), static_cast<size_t>(n + 1));
}

TEST_F(SmoothingFixture, LossLongerThanTheGapResetAndNewParametersRestartTheFilter) {
  const std::vector<Pose> raw = rawPoses(4);
  OneEuroParameters parameters;
  parameters.minCutoff = 2.0;
  parameters.beta = 0.5;
  const long longest = static_cast<long>(OneEuroFilter::kLongestStep * 1e6);

  // Spots lost (three in view) for longer than the gap: sample 1 after it is
  // reported as it is. Lost for less: still smoothed.
  start(parameters);
  feed(pairAt(0), stampOf(0));
  feed({{600, 300, 2}, {500, 300, 2}, {100, 100, 1}}, {1700000100, 5000});
  feed(pairAt(1), {1700000100, longest + 1});
  expectSame(reportedPose(last()), raw[1]);
  feed(pairAt(2), {1700000100, longest + 1 + 10000});
  EXPECT_NE(reportedPose(last()).position, raw[2].position);

  // reset(): the next pose starts the filter.
  tracker->reset();
  ASSERT_EQ(turn(), 1u);
  EXPECT_EQ(last().pos[2], 0.0) << "a reset reports the origin, not the old smoothed pose";
  feed(pairAt(3), {1700000100, longest + 1 + 20000});
  expectSame(reportedPose(last()), raw[3]);

  // New parameters start afresh; invalid ones are refused and change nothing.
  ASSERT_TRUE(tracker->setSmoothing(parameters));
  feed(pairAt(0), {1700000100, longest + 1 + 30000});
  expectSame(reportedPose(last()), raw[0]);
  OneEuroParameters bad = parameters;
  bad.minCutoff = 0;
  EXPECT_FALSE(tracker->setSmoothing(bad));
  feed(pairAt(1), {1700000100, longest + 1 + 40000});
  EXPECT_NE(reportedPose(last()).position, raw[1].position) << "still smoothing";

  // Off again: the raw pose.
  ASSERT_TRUE(tracker->setSmoothing(std::nullopt));
  feed(pairAt(2), {1700000100, longest + 1 + 50000});
  expectSame(reportedPose(last()), raw[2]);
}

}  // namespace
}  // namespace tracking_test
