// Accuracy of the six-degree pose against the simulator's true pose
// (tests/support/ModelLoop.h), one Markdown row per case, for bench/README.md:
//
//   still heads over a grid of yaw, pitch and roll at one distance and noise:
//   RMS and worst error of yaw, pitch, roll and position;
//   the identity script: 10 minutes of head motion with points hidden and
//   crossing, the swaps counted.
//
// usage: bench_model_accuracy [MODEL ...]   (default: the 140 mm cap and a clip)
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/ModelLoop.h"

namespace {

void stillRow(const std::string& model, double distance, double noise, double yawRange, double pitchRange,
              double rollRange) {
  modelloop::Errors all;
  int cases = 0;
  for (int iy = -4; iy <= 4; ++iy)
    for (int ip = -2; ip <= 2; ++ip)
      for (int ir = -1; ir <= 1; ++ir) {
        modelloop::StillCase c;
        c.model = model;
        c.distance = distance;
        c.yaw = yawRange * iy / 4.0;
        c.pitch = pitchRange * ip / 2.0;
        c.roll = rollRange * ir;
        c.noise = noise;
        c.frames = 100;
        c.seed = static_cast<std::uint64_t>(1 + cases);
        modelloop::Errors e;
        std::string why;
        if (!modelloop::runStill(c, e, why)) {
          std::printf("| %s, %.1f m, noise %.1f | FAILED: yaw %.0f pitch %.0f roll %.0f: %s |\n", model.c_str(),
                      distance, noise, c.yaw, c.pitch, c.roll, why.c_str());
          return;
        }
        all.add(e);
        ++cases;
      }
  std::printf(
      "| %s, %.1f m, noise %.1f, yaw +-%.0f, pitch +-%.0f, roll +-%.0f | %d poses of %d frames | %.3f / %.3f | %.3f / "
      "%.3f | "
      "%.3f / %.3f | %.2f / %.2f |\n",
      model.c_str(), distance, noise, yawRange, pitchRange, rollRange, all.poses, all.frames, all.yawRms(),
      all.worstYaw, all.pitchRms(), all.worstPitch, all.rollRms(), all.worstRoll, all.positionRms() * 1000,
      all.worstPosition * 1000);
}

void identityRow(const std::string& model) {
  modelloop::IdentityRun run;
  std::string why;
  if (!modelloop::runIdentity(model, 600, 1.0, 7, run, why)) {
    std::printf("| identity %s | FAILED: %s |\n", model.c_str(), why.c_str());
    return;
  }
  std::printf(
      "| identity script, %s, 10 min at 1.0 m | %d poses of %d frames; %d frames without every point (%d "
      "merged) | %d swaps | worst orientation error %.2f deg |\n",
      model.c_str(), run.poses, run.frames, run.hiddenFrames, run.mergedFrames, run.swaps, run.worstError);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> models;
  for (int i = 1; i < argc; ++i) models.push_back(argv[i]);
  if (models.empty()) models = {"cap:70,40,100", "clip:40,30,50,70+pivot:-80,-40,60"};
  std::printf(
      "| case | poses | yaw RMS / worst (deg) | pitch RMS / worst | roll RMS / worst | position RMS / worst (mm) |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (const std::string& model : models)
    for (double distance : {0.6, 1.0, 1.5})
      for (double noise : {0.0, 0.5}) stillRow(model, distance, noise, 45, 30, 30);
  for (const std::string& model : models) identityRow(model);
  return 0;
}
