/*
 * Checks that refining a pose against the spots of a model's points reaches the true pose from a
 * nearby start, and that unusable input is refused. project makes the spots from the true pose;
 * refine then overwrites the rotation and position it is given, and its final error is compared
 * with rmsError at the start.
 */
#include "tracking/PoseRefiner.h"

#include <gtest/gtest.h>

#include <random>

#include "SyntheticSpots.h"

namespace {

using namespace tracking_test;

// Only the first model.count() entries are filled; the rest are uninitialised, so the count must
// go along with the arrays.
struct Projected {
  Eigen::Vector3d points[4];
  double u[4], v[4];
};

Projected project(const PointModel& model, const TruePose& truth, double noise, std::mt19937& random) {
  std::normal_distribution<double> gauss(0.0, 1.0);
  Projected p;
  for (int i = 0; i < model.count(); ++i) {
    p.points[i] = modelPoint(model, i);
    // EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(SpotCamera::project(truth.rotation * p.points[i] + truth.position, p.u[i], p.v[i]));
    p.u[i] += noise * gauss(random);
    p.v[i] += noise * gauss(random);
  }
  return p;
}

// From a start a few degrees and centimetres off, the refinement reaches the
// truth on exact spots (three points: the square system; four: least
// squares) and never ends worse than it started on noisy ones.
TEST(PoseRefiner, ConvergesFromNearbyStart) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const char* models[] = {"cap:70,40,100", "points:70,0,0;-70,0,0;0,40,-100;0,-60,-30", "clip:40,30,60,50"};
  for (int n = 0; n < 150; ++n) {
    const PointModel model = parsedModel(models[n % 3]);
    TruePose truth;
    truth.rotation = headRotation(45 * unit(random), 30 * unit(random), 30 * unit(random));
    truth.position = {0.2 * unit(random), 0.15 * unit(random), 1.0 + 0.4 * unit(random)};
    // Multiplied on the left, the offset turns about the camera's axes, up to 3 degrees for each
    // angle.
    const Eigen::Matrix3d startRotation = headRotation(3 * unit(random), 3 * unit(random), 3 * unit(random)) *
                                          truth.rotation;
    const Eigen::Vector3d startPosition = truth.position +
                                          0.02 * Eigen::Vector3d(unit(random), unit(random), unit(random));
    for (double noise : {0.0, 0.5}) {
      const Projected p = project(model, truth, noise, random);
      // Fresh copies for each noise level, since refine writes its result into them.
      Eigen::Matrix3d R = startRotation;
      Eigen::Vector3d t = startPosition;
      double before, after;
      ASSERT_TRUE(PoseRefiner::rmsError(p.points, p.u, p.v, model.count(), R, t, before));
      ASSERT_TRUE(PoseRefiner::refine(p.points, p.u, p.v, model.count(), R, t, after)) << n;
      EXPECT_LE(after, before);
      EXPECT_NEAR(R.determinant(), 1.0, 1e-12);
      EXPECT_LT((R * R.transpose() - Eigen::Matrix3d::Identity()).norm(), 1e-12);
      if (noise == 0) {
        EXPECT_LT(after, 1e-6) << n;
        EXPECT_LT(angleBetweenDegrees(R, truth.rotation), 1e-5) << n;
        EXPECT_LT((t - truth.position).norm(), 1e-7) << n;
      } else {
        // At 0.5 grid units of noise the remaining error must stay below 1.5.
        EXPECT_LT(after, 3 * noise) << n;
      }
    }
  }
}

TEST(PoseRefiner, PointBehindTheCameraLeavesThePose) {
  const PointModel model = parsedModel("cap:70,40,100");
  std::mt19937 random(1);
  TruePose truth;
  const Projected p = project(model, truth, 0, random);
  Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
  // The cap is far smaller than 1 m, so at a depth of -1 all its points lie behind the camera.
  const Eigen::Vector3d behind(0, 0, -1);
  Eigen::Vector3d t = behind;
  double rms = -1;
  EXPECT_FALSE(PoseRefiner::refine(p.points, p.u, p.v, 3, R, t, rms));
  EXPECT_EQ(t, behind);
  EXPECT_EQ(R, Eigen::Matrix3d::Identity());
  // Two points give four equations for the six unknowns of a pose; three give six.
  EXPECT_FALSE(PoseRefiner::refine(p.points, p.u, p.v, 2, R, t, rms));  // too few points
}

}  // namespace
