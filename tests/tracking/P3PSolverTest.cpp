/*
 * Checks the three-point pose solver on random scenes with a known pose, on degenerate input, and
 * on quartics with known roots. randomScene turns three model points into exact unit rays, with no
 * pixel grid between, so the tolerances can be tight. The quartic's coefficients and its root
 * finder are also tested apart from the full solve, which tells an algebra failure from a
 * root-finding one.
 */
#include "tracking/P3PSolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "SyntheticSpots.h"
#include "tracking/PoseRefiner.h"

namespace {

using namespace tracking_test;

// Random head poses through the whole range, random models of every kind.
struct Scene {
  Eigen::Vector3d points[3];
  // Unit vectors from the camera centre in the camera's frame; bearings[i] belongs to points[i],
  // and the solver relies on that pairing.
  Eigen::Vector3d bearings[3];
  TruePose truth;
};

Scene randomScene(std::mt19937& random, int index) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const char* models[] = {"cap:70,40,100", "clip:40,30,60,50", "points:0,0,0;90,10,-20;30,70,-50",
                          "cap:60,60,80+pivot:0,-100,90"};
  const PointModel model = parsedModel(models[index % 4]);
  Scene scene;
  scene.truth.rotation = headRotation(45 * unit(random), 30 * unit(random), 30 * unit(random));
  // Depth runs from 0.6 to 1.5 m (1.05 +- 0.45), so each point stays in front of the camera.
  scene.truth.position = {0.2 * unit(random), 0.15 * unit(random), 1.05 + 0.45 * unit(random)};
  for (int i = 0; i < 3; ++i) {
    scene.points[i] = modelPoint(model, i);
    scene.bearings[i] = (scene.truth.rotation * scene.points[i] + scene.truth.position).normalized();
  }
  return scene;
}

TEST(P3PSolver, GrunertsQuarticVanishesAtTheTrueDistanceRatio) {
  std::mt19937 random(23);
  for (int n = 0; n < 200; ++n) {
    const Scene s = randomScene(random, n);
    const double s1 = (s.truth.rotation * s.points[0] + s.truth.position).norm();
    const double s3 = (s.truth.rotation * s.points[2] + s.truth.position).norm();
    double c[5];
    // Each squared side goes with the cosine of the angle it subtends: side 2-3 with rays 2 and 3,
    // then 1-3, then 1-2. The cosines are plain dot products because the bearings have unit
    // length.
    P3PSolver::quarticCoefficients((s.points[1] - s.points[2]).squaredNorm(), (s.points[0] - s.points[2]).squaredNorm(),
                                   (s.points[0] - s.points[1]).squaredNorm(), s.bearings[1].dot(s.bearings[2]),
                                   s.bearings[0].dot(s.bearings[2]), s.bearings[0].dot(s.bearings[1]), c);
    const double v = s3 / s1;
    const double value = (((c[0] * v + c[1]) * v + c[2]) * v + c[3]) * v + c[4];
    // The sum of the terms' magnitudes. The terms cancel at a root, so rounding error grows with
    // this sum and a fixed bound would depend on the size of the coefficients.
    const double scale = std::fabs(c[0]) * v * v * v * v + std::fabs(c[1]) * v * v * v + std::fabs(c[2]) * v * v +
                         std::fabs(c[3]) * v + std::fabs(c[4]);
    EXPECT_LT(std::fabs(value), 1e-9 * scale) << "scene " << n;
  }
}

TEST(P3PSolver, OneCandidateIsTheTruth) {
  std::mt19937 random(7);
  for (int n = 0; n < 500; ++n) {
    const Scene s = randomScene(random, n);
    P3PSolver::Candidate candidates[4];
    const int count = P3PSolver::solve(s.bearings, s.points, candidates);
    ASSERT_GE(count, 1) << "scene " << n;
    ASSERT_LE(count, 4);
    double bestAngle = 1e9, bestPosition = 1e9;
    // Candidates are searched for the one nearest in angle, and the position error is taken from
    // that same one, so a good angle and a good position from two different candidates cannot pass
    // together.
    for (int i = 0; i < count; ++i) {
      // Every candidate puts each point on its ray.
      for (int p = 0; p < 3; ++p) {
        const Eigen::Vector3d x = candidates[i].rotation * s.points[p] + candidates[i].translation;
        // A cosine above 1 - 1e-9 means within about 4.5e-5 radians of the ray; a point behind the
        // camera would give about -1 and fail.
        EXPECT_GT(x.normalized().dot(s.bearings[p]), 1 - 1e-9) << "scene " << n << " candidate " << i;
      }
      // A reflection could also fit the distances, but its determinant is -1.
      EXPECT_NEAR(candidates[i].rotation.determinant(), 1.0, 1e-9);
      const double angle = angleBetweenDegrees(s.truth.rotation, candidates[i].rotation);
      if (angle < bestAngle) {
        bestAngle = angle;
        bestPosition = (candidates[i].translation - s.truth.position).norm();
      }
    }
    EXPECT_LT(bestAngle, 1e-5) << "scene " << n;
    EXPECT_LT(bestPosition, 1e-7) << "scene " << n;
  }
}

TEST(P3PSolver, DegenerateInputGivesNoCandidate) {
  const Eigen::Vector3d model[3] = {{0.07, 0, 0}, {-0.07, 0, 0}, {0, 0.04, -0.1}};
  const Eigen::Vector3d rays[3] = {Eigen::Vector3d(0.1, 0, 1).normalized(), Eigen::Vector3d(-0.1, 0, 1).normalized(),
                                   Eigen::Vector3d(0, 0.05, 1).normalized()};
  const Eigen::Vector3d collinearModel[3] = {{0, 0, 0}, {0.05, 0, 0}, {0.1, 0, 0}};
  const Eigen::Vector3d sameRay[3] = {rays[0], rays[0], rays[2]};
  const double nan = std::nan("");
  const Eigen::Vector3d notFinite[3] = {rays[0], Eigen::Vector3d(nan, 0, 1), rays[2]};
  P3PSolver::Candidate out[4];
  // Each call spoils one input: points on one line, two points on one ray, then a NaN among the
  // rays and among the points.
  EXPECT_EQ(P3PSolver::solve(rays, collinearModel, out), 0);
  EXPECT_EQ(P3PSolver::solve(sameRay, model, out), 0);
  EXPECT_EQ(P3PSolver::solve(notFinite, model, out), 0);
  EXPECT_EQ(P3PSolver::solve(rays, notFinite, out), 0);
}

TEST(P3PSolver, QuarticRoots) {
  struct Case {
    // Highest power first: {1, -10, 35, -50, 24} is (x - 1)(x - 2)(x - 3)(x - 4). The expected
    // roots must be listed in ascending order, since they are compared one by one with the sorted
    // results.
    double c[5];
    std::vector<double> roots;
  };
  const Case cases[] = {
      {{1, -10, 35, -50, 24}, {1, 2, 3, 4}},                 // four simple roots
      {{2, -6, -18, 54, 0}, {-3, 0, 3, 3}},                  // 2 x (x - 3)^2 (x + 3)
      {{1, 0, -5, 0, 4}, {-2, -1, 1, 2}},                    // biquadratic
      {{1, 0, 0, 0, 1}, {}},                                 // no real root
      {{1, 0, 1, 0, -2}, {-1, 1}},                           // (x^2 - 1)(x^2 + 2)
      {{1e-3, -1e-2, 3.5e-2, -5e-2, 2.4e-2}, {1, 2, 3, 4}},  // small coefficients
      {{1, 0, -10001, 0, 10000}, {-100, -1, 1, 100}},        // roots far apart
  };
  for (const Case& k : cases) {
    double roots[4];
    const int n = P3PSolver::quarticRoots(k.c, roots);
    std::vector<double> got(roots, roots + n);
    std::sort(got.begin(), got.end());
    // A double root may come out once or twice: compare the sets of values.
    got.erase(std::unique(got.begin(), got.end(), [](double a, double b) { return std::fabs(a - b) < 1e-6; }),
              got.end());
    std::vector<double> want = k.roots;
    want.erase(std::unique(want.begin(), want.end()), want.end());
    ASSERT_EQ(got.size(), want.size()) << k.c[0] << "," << k.c[1] << "," << k.c[2] << "," << k.c[3] << "," << k.c[4];
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6);
  }
  // With no fourth-power term this is a cubic, which has a real root near -1.65, yet the expected
  // answer is no roots: the function does not fall back to a lower degree.
  const double zeroLeading[5] = {0, 1, 2, 3, 4};
  double roots[4];
  EXPECT_EQ(P3PSolver::quarticRoots(zeroLeading, roots), 0);
}

}  // namespace
