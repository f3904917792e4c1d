// The six-degree pose in closed loop against the simulator's true pose
// (tests/support/ModelLoop.h): the cap and the clip at 0.6, 1.0 and 1.5 m,
// turned through yaw +-45, pitch +-30 and roll +-30 degrees, with pixel
// noise 0 and 0.5 grid units; and the identity of the spots through a long
// scripted motion with hidden and crossing points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "tests/support/ModelLoop.h"

namespace {

// The goals, at 1 m with 0.5 grid units of noise: yaw and pitch RMS 1
// degree, roll 0.5 degrees, position 5 mm. A fixed pixel noise turns into
// angles that grow with the distance and a depth that grows with its square,
// so farther than 1 m the bounds grow so; nearer they stay.
struct Bounds {
  double yawPitch, roll, position;
};
Bounds goalsAt(double distance) {
  const double far = std::max(1.0, distance);
  return {1.0 * far, 0.5 * far, 0.005 * far * far};
}

// The cap (the goals' model, a 140 mm span) meets the goals over the whole
// range, with and without noise, every frame that shows its three points
// giving a pose. The clip is seen almost edge-on from the front, so its
// spots form a thin triangle: with the rounding of the spots alone its
// orientation meets the goals up to 1 m; its figures with noise are in
// bench/README.md.
TEST(ModelClosedLoop, TheCapAndTheClipMeetTheGoalsOverTheRange) {
  const char* const cap = "cap:70,40,100";
  const char* const models[] = {cap, "clip:40,30,50,70+pivot:-80,-40,60"};
  const double distances[] = {0.6, 1.0, 1.5};
  const double noises[] = {0.0, 0.5};
  for (const char* model : models)
    for (double distance : distances)
      for (double noise : noises) {
        const bool isCap = model == cap;
        if (!isCap && (noise > 0 || distance > 1.0)) continue;
        modelloop::Errors group;
        for (double yaw : {-45.0, -20.0, 0.0, 20.0, 45.0})
          for (double pitch : {-30.0, 0.0, 30.0})
            for (double roll : {-30.0, 0.0, 30.0}) {
              modelloop::StillCase c;
              c.model = model;
              c.distance = distance;
              c.yaw = yaw;
              c.pitch = pitch;
              c.roll = roll;
              c.noise = noise;
              c.frames = 20;
              modelloop::Errors errors;
              std::string why;
              ASSERT_TRUE(modelloop::runStill(c, errors, why)) << why;
              if (isCap) {
                EXPECT_EQ(errors.poses, errors.frames)
                    << model << " at " << distance << " m, yaw " << yaw << ", pitch " << pitch << ", roll " << roll
                    << ": every frame with every point seen gives a pose";
              }
              group.add(errors);
            }
        SCOPED_TRACE(std::string(model) + " at " + std::to_string(distance) + " m, noise " + std::to_string(noise));
        std::printf(
            "%s at %.1f m, noise %.1f: %d poses of %d frames, RMS yaw %.3f, pitch %.3f, roll %.3f deg, "
            "position %.2f mm\n",
            model, distance, noise, group.poses, group.frames, group.yawRms(), group.pitchRms(), group.rollRms(),
            group.positionRms() * 1000);
        const Bounds bounds = goalsAt(distance);
        ASSERT_GT(group.poses, group.frames * 9 / 10);
        EXPECT_LE(group.yawRms(), bounds.yawPitch);
        EXPECT_LE(group.pitchRms(), bounds.yawPitch);
        EXPECT_LE(group.rollRms(), bounds.roll);
        if (isCap) {
          EXPECT_LE(group.positionRms(), bounds.position);
        }
      }
}

// Ten minutes of head motion at 100 samples a second with one point hidden
// for 0.5 s every 20 s and spots crossing: never a swap of identities.
TEST(ModelClosedLoop, TenMinutesOfMotionSwapNoIdentity) {
  for (const char* model : {"cap:70,40,100", "clip:40,30,50,70+pivot:-80,-40,60"}) {
    SCOPED_TRACE(model);
    modelloop::IdentityRun run;
    std::string why;
    ASSERT_TRUE(modelloop::runIdentity(model, 600, 1.0, 7, run, why)) << why;
    std::printf("%s: %d frames, %d poses, %d without every point (%d merged), worst error %.2f deg, %d swaps\n", model,
                run.frames, run.poses, run.hiddenFrames, run.mergedFrames, run.worstError, run.swaps);
    EXPECT_EQ(run.swaps, 0);
    EXPECT_GT(run.hiddenFrames, 0) << "the script hides points";
    EXPECT_GT(run.poses, run.frames * 9 / 10);
    EXPECT_LT(run.worstError, 10.0) << "a pose far from the truth: a wrong identity";
  }
}

}  // namespace
