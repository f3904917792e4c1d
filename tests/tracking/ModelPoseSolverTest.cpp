#include "tracking/ModelPoseSolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "SyntheticSpots.h"

namespace {

using namespace tracking_test;
using Outcome = ModelPoseSolver::Outcome;

Eigen::Matrix3d rotationOf(const Pose& pose) { return pose.orientation.toRotationMatrix(); }

// Slots in a random order, as the remote may give them.
void shuffleSlots(std::mt19937& random, int slotOfPoint[4]) {
  int order[4] = {0, 1, 2, 3};
  std::shuffle(order, order + 4, random);
  for (int i = 0; i < 4; ++i) slotOfPoint[i] = order[i];
}

// Spots clearly apart and clearly off one line (three of them at least
// `height` grid units from the line through the other two): a view that
// determines the pose.
bool clearView(const ModelPoseSolver::Spot spots[4], double separation = 10, double height = 5) {
  std::vector<Eigen::Vector2d> seen;
  for (int s = 0; s < 4; ++s) {
    if (spots[s].present) seen.emplace_back(spots[s].u, spots[s].v);
  }
  for (size_t i = 0; i < seen.size(); ++i) {
    for (size_t j = i + 1; j < seen.size(); ++j) {
      if ((seen[i] - seen[j]).norm() < separation) return false;
      for (size_t k = j + 1; k < seen.size(); ++k) {
        const Eigen::Vector2d a = seen[j] - seen[i], b = seen[k] - seen[i], c = seen[k] - seen[j];
        const double longest = std::max({a.norm(), b.norm(), c.norm()});
        if (std::fabs(a.x() * b.y() - a.y() * b.x()) / longest >= height) return true;
      }
    }
  }
  return false;
}

// A fresh solver (no last pose) finds the pose and which slot is which
// point, for the slots in any order; on exact spots the pose is the truth.
// Three points: a head that starts roughly facing the camera (the first
// pose is the one nearest upright); four: yaw +-45, pitch and roll +-30.
TEST(ModelPoseSolver, FirstFrameInAnySlotOrder) {
  struct Case {
    const char* model;
    double yaw, pitch, roll;  // ranges, degrees
  };
  const Case cases[] = {
      {"cap:70,40,100", 30, 20, 20},
      {"cap:70,40,100+pivot:0,-50,60", 30, 20, 20},
      {"points:70,0,0;-70,0,0;0,40,-100;0,-60,-30", 45, 30, 30},
      {"points:80,0,0;-80,0,0;0,50,-60;20,90,-10", 45, 30, 30},
  };
  std::mt19937 random(5);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (const Case& c : cases) {
    const PointModel model = parsedModel(c.model);
    for (int n = 0; n < 100; ++n) {
      TruePose truth;
      truth.rotation = headRotation(c.yaw * unit(random), c.pitch * unit(random), c.roll * unit(random));
      truth.position = {0.2 * unit(random), 0.1 * unit(random), 1.05 + 0.45 * unit(random)};
      int slotOfPoint[4];
      shuffleSlots(random, slotOfPoint);
      for (double noise : {0.0, 0.5}) {
        ModelPoseSolver solver(model);
        ModelPoseSolver::Spot spots[4];
        if (!renderSpots(model, truth, slotOfPoint, noise, random, spots)) continue;  // off the grid
        if (!clearView(spots)) continue;
        const ModelPoseSolver::Result r = solver.solve(spots);
        ASSERT_EQ(r.outcome, Outcome::Pose) << c.model << " #" << n << " noise " << noise;
        EXPECT_EQ(r.pose.frame, Pose::Frame::Head);
        EXPECT_EQ(r.spotsUsed, model.count());
        for (int i = 0; i < model.count(); ++i) EXPECT_EQ(r.pointOfSlot[slotOfPoint[i]], i) << c.model << " #" << n;
        const double angle = angleBetweenDegrees(rotationOf(r.pose), truth.rotation);
        const double distance = (r.pose.position - truth.position).norm();
        if (noise == 0) {
          EXPECT_LT(angle, 1e-5) << c.model << " #" << n;
          EXPECT_LT(distance, 1e-7) << c.model << " #" << n;
          EXPECT_LT(r.rmsError, 1e-6);
        } else {
          // One frame at 0.5 grid units of noise: the pose is near, not exact.
          EXPECT_LT(angle, 10.0) << c.model << " #" << n;
          EXPECT_LT(distance, 0.05) << c.model << " #" << n;
        }
      }
    }
  }
}

// A scripted motion through yaw +-45, pitch +-30, roll +-30 degrees at 100
// frames per second; every 6 s an LED is hidden for 0.5 s, two spots merge
// into one for 0.1 s, a stray source shines in a free slot for 1 s (models
// of three points) and, for 5 frames, stands in for a hidden LED; the slots
// are reshuffled at each change. Every pose names each slot's point right,
// no pose jumps by more than 10 degrees while the truth moves less than 1,
// and a frame without every point gives no pose.
TEST(ModelPoseSolver, IdentityHoldsThroughHiddenMergedAndStraySpots) {
  const char* models[] = {"cap:70,40,100", "clip:40,30,60,50+pivot:-80,0,0",
                          "points:70,0,0;-70,0,0;0,40,-100;0,-60,-30"};
  for (const char* text : models) {
    const PointModel model = parsedModel(text);
    std::mt19937 random(2027);
    std::uniform_real_distribution<double> gridU(0, 1023), gridV(0, 767);
    ModelPoseSolver solver(model);
    int slotOfPoint[4] = {0, 1, 2, 3};
    Eigen::Matrix3d lastTruth = Eigen::Matrix3d::Identity(), lastPose = Eigen::Matrix3d::Identity();
    bool havePose = false;
    int lastEvent = 0;
    int poses = 0, fullFrames = 0, swaps = 0, wrongSlots = 0;
    double strayU = 0, strayV = 0;
    for (int frame = 0; frame < 6000; ++frame) {
      const double t = frame / 100.0;
      TruePose truth;
      const double tau = 2 * 3.14159265358979323846;
      truth.rotation = headRotation(45 * std::sin(tau * t / 11), 30 * std::sin(tau * t / 7 + 1),
                                    30 * std::sin(tau * t / 13 + 2));
      truth.position = {0.15 * std::sin(tau * t / 17), 0.08 * std::sin(tau * t / 19),
                        1.0 + 0.3 * std::sin(tau * t / 23)};

      const int inCycle = frame % 600;
      const bool hide = (inCycle >= 100 && inCycle < 150) || (inCycle >= 500 && inCycle < 505);
      const bool merge = inCycle >= 300 && inCycle < 310;
      const bool stray = model.count() == 3 && ((inCycle >= 400 && inCycle < 500) || (inCycle >= 500 && inCycle < 505));
      const int event = hide + 2 * merge + 4 * stray;
      if (event != lastEvent) {
        shuffleSlots(random, slotOfPoint);
        strayU = gridU(random);
        strayV = gridV(random);
      }
      lastEvent = event;

      int visible[4];
      std::copy(slotOfPoint, slotOfPoint + 4, visible);
      const int hidden = (frame / 600) % model.count();
      if (hide) visible[hidden] = -1;
      ModelPoseSolver::Spot spots[4];
      ASSERT_TRUE(renderSpots(model, truth, visible, 0.5, random, spots));
      if (merge) {
        // Points 0 and 1 seen as one spot between them.
        ModelPoseSolver::Spot& a = spots[slotOfPoint[0]];
        const ModelPoseSolver::Spot& b = spots[slotOfPoint[1]];
        a.u = (a.u + b.u) / 2;
        a.v = (a.v + b.v) / 2;
        spots[slotOfPoint[1]] = ModelPoseSolver::Spot();
      }
      if (stray) {
        const int freeSlot = slotOfPoint[3];
        spots[freeSlot] = {strayU, strayV, true};
      }
      const bool full = !hide && !merge;
      fullFrames += full;

      const ModelPoseSolver::Result r = solver.solve(spots);
      if (!full) {
        EXPECT_NE(r.outcome, Outcome::Pose) << text << " frame " << frame;
        continue;
      }
      if (r.outcome != Outcome::Pose) continue;
      ++poses;
      for (int i = 0; i < model.count(); ++i) wrongSlots += r.pointOfSlot[slotOfPoint[i]] != i;
      if (stray) {
        EXPECT_EQ(r.pointOfSlot[slotOfPoint[3]], -1) << text << " frame " << frame;
      }
      const Eigen::Matrix3d pose = rotationOf(r.pose);
      if (havePose && angleBetweenDegrees(lastPose, pose) > 10 && angleBetweenDegrees(lastTruth, truth.rotation) < 1) {
        ++swaps;
      }
      EXPECT_LT(angleBetweenDegrees(pose, truth.rotation), 10.0) << text << " frame " << frame;
      havePose = true;
      lastPose = pose;
      lastTruth = truth.rotation;
    }
    EXPECT_EQ(wrongSlots, 0) << text;
    EXPECT_EQ(swaps, 0) << text;
    // Only views with the spots (nearly) on one line give no pose.
    EXPECT_GT(poses, 0.95 * fullFrames) << text;
  }
}

// Hostile and degenerate frames give no pose, and leave the solver able to
// find the true one in the next good frame.
TEST(ModelPoseSolver, HostileInput) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  using S = ModelPoseSolver::Spot;
  struct Case {
    const char* name;
    const char* model;
    S spots[4];
    Outcome outcome;
  };
  const Case cases[] = {
      {"no spots", "cap:70,40,100", {}, Outcome::TooFewSpots},
      {"two spots", "cap:70,40,100", {{400, 380, true}, {600, 390, true}}, Outcome::TooFewSpots},
      {"three spots, four points",
       "points:70,0,0;-70,0,0;0,40,-100;0,-60,-30",
       {{400, 380, true}, {600, 390, true}, {500, 300, true}},
       Outcome::TooFewSpots},
      {"absent slots with coordinates",
       "cap:70,40,100",
       {{400, 380, false}, {600, 390, false}, {500, 300, false}},
       Outcome::TooFewSpots},
      {"collinear", "cap:70,40,100", {{400, 380, true}, {600, 380, true}, {500, 380, true}}, Outcome::NoFit},
      {"nearly collinear", "cap:70,40,100", {{400, 380, true}, {600, 380, true}, {500, 380.5, true}}, Outcome::NoFit},
      {"collinear four",
       "points:70,0,0;-70,0,0;0,40,-100;0,-60,-30",
       {{100, 100, true}, {200, 200, true}, {300, 300, true}, {400, 400, true}},
       Outcome::NoFit},
      {"one pixel", "cap:70,40,100", {{512, 384, true}, {512, 384, true}, {512, 384, true}}, Outcome::NoFit},
      {"one pixel, four",
       "cap:70,40,100",
       {{512, 384, true}, {512, 384, true}, {512, 384, true}, {512, 384, true}},
       Outcome::NoFit},
      {"two on one pixel", "cap:70,40,100", {{400, 380, true}, {400, 380, true}, {500, 300, true}}, Outcome::NoFit},
      {"outside the grid",
       "cap:70,40,100",
       {{-5, 380, true}, {1500, 390, true}, {500, 900, true}},
       Outcome::TooFewSpots},
      {"one outside", "cap:70,40,100", {{400, 380, true}, {600, 390, true}, {500, 768, true}}, Outcome::TooFewSpots},
      {"NaN", "cap:70,40,100", {{nan, 380, true}, {600, 390, true}, {500, 300, true}}, Outcome::TooFewSpots},
      {"infinity", "cap:70,40,100", {{400, inf, true}, {600, 390, true}, {-inf, 300, true}}, Outcome::TooFewSpots},
      {"four points, one spot fits none", "points:70,0,0;-70,0,0;0,40,-100;0,-60,-30", {}, Outcome::NoFit},
  };
  for (const Case& c : cases) {
    const PointModel model = parsedModel(c.model);
    ModelPoseSolver solver(model);
    TruePose truth;
    truth.rotation = headRotation(10, 5, -5);
    truth.position = {0.05, -0.02, 0.9};
    const int slots[4] = {2, 0, 3, 1};
    std::mt19937 random(1);
    ModelPoseSolver::Spot good[4];
    ASSERT_TRUE(renderSpots(model, truth, slots, 0.0, random, good));
    ModelPoseSolver::Spot spots[4];
    std::copy(c.spots, c.spots + 4, spots);
    if (std::string(c.name) == "four points, one spot fits none") {
      std::copy(good, good + 4, spots);
      spots[slots[3]].u += 60;
    }
    // With no last pose and with one.
    for (int pass = 0; pass < 2; ++pass) {
      const ModelPoseSolver::Result r = solver.solve(spots);
      EXPECT_EQ(r.outcome, c.outcome) << c.name << " pass " << pass;
      EXPECT_EQ(r.spotsUsed, 0) << c.name;
      for (int s = 0; s < 4; ++s) EXPECT_EQ(r.pointOfSlot[s], -1) << c.name;
      const ModelPoseSolver::Result after = solver.solve(good);
      ASSERT_EQ(after.outcome, Outcome::Pose) << c.name;
      EXPECT_LT(angleBetweenDegrees(rotationOf(after.pose), truth.rotation), 1e-5) << c.name;
    }
  }
}

// Three points and a fourth spot from a stray source: with the pose known,
// the pose comes from the three that are the model and the stray's slot
// names no point; with none (a fresh solver, or after reset) nothing tells
// the stray apart and no pose is guessed.
TEST(ModelPoseSolver, StraySpotBesideThreePoints) {
  const PointModel model = parsedModel("cap:70,40,100");
  std::mt19937 random(9);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int n = 0; n < 50; ++n) {
    TruePose truth;
    truth.rotation = headRotation(30 * unit(random), 20 * unit(random), 20 * unit(random));
    truth.position = {0.1 * unit(random), 0.1 * unit(random), 1.0};
    int slots[4];
    shuffleSlots(random, slots);
    ModelPoseSolver::Spot clean[4], spots[4];
    ASSERT_TRUE(renderSpots(model, truth, slots, 0.0, random, clean));
    if (!clearView(clean)) continue;
    std::copy(clean, clean + 4, spots);
    // A lamp somewhere in view.
    spots[slots[3]] = {512 + 500 * unit(random), 384 + 380 * unit(random), true};

    ModelPoseSolver solver(model);
    EXPECT_EQ(solver.solve(spots).outcome, Outcome::NoFit) << n;
    ASSERT_EQ(solver.solve(clean).outcome, Outcome::Pose) << n;
    const ModelPoseSolver::Result r = solver.solve(spots);
    ASSERT_EQ(r.outcome, Outcome::Pose) << n;
    EXPECT_EQ(r.pointOfSlot[slots[3]], -1) << n;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.pointOfSlot[slots[i]], i) << n;
    EXPECT_LT(angleBetweenDegrees(rotationOf(r.pose), truth.rotation), 1e-5) << n;
    solver.reset();
    EXPECT_EQ(solver.solve(spots).outcome, Outcome::NoFit) << n;
  }
}

}  // namespace
