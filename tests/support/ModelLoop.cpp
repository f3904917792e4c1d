/*
 * Runs a simulated head through the pose solver and measures how far the solved poses lie from the
 * simulator's own truth. Both runs share one path: a sample is split into four spots, the solver
 * turns the spots into a pose, and that pose is compared with the head pose at the sample's time.
 * One run holds the head at fixed angles and gathers errors per axis; the other keeps it moving
 * with points hidden at times and looks for sudden false turns. The solver carries state from
 * frame to frame, so each run keeps one solver and feeds it every sample in order.
 */
#include "tests/support/ModelLoop.h"

#include <algorithm>
#include <cmath>

#include "base/PointModel.h"
#include "opentrack/OpentrackAxes.h"
#include "tracking/ModelPoseSolver.h"
#include "tracking/PoseEstimator.h"

namespace modelloop {

namespace {

// Frames of the turn from facing the camera to a still case's angles.
const int kRampFrames = 50;

// a - b on the circle, degrees in (-180, 180].
double angleDifference(double a, double b) {
  // fmod keeps the sign of a - b and leaves less than a full turn, so one correction is enough:
  // 179 against -179 gives 358, then -2.
  double d = std::fmod(a - b, 360.0);
  if (d > 180.0) d -= 360.0;
  if (d <= -180.0) d += 360.0;
  return d;
}

// The slots of one sample, as the device would read them.
void spotsOf(const WiiMoteSample& sample, ModelPoseSolver::Spot spots[4], int& present) {
  // Each slot is three channels from channel 4 on (x, y, size), so slot 2 reads 10, 11 and 12. A
  // rejected slot still gets its u and v; only its present flag tells it apart.
  present = 0;
  for (int i = 0; i < 4; ++i) {
    const double x = sample.channel[4 + 3 * i], y = sample.channel[5 + 3 * i], size = sample.channel[6 + 3 * i];
    spots[i].present = PoseEstimator::spotAccepted(x, y, size);
    spots[i].u = x;
    spots[i].v = y;
    if (spots[i].present) ++present;
  }
}

// The angle of the rotation between two head-frame orientations, degrees.
double rotationBetween(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b) {
  return a.angularDistance(b) * 180.0 / 3.14159265358979323846;
}

Eigen::Quaterniond quaternionOf(const HeadSimulator::HeadPose& truth) {
  return PoseEstimator::fromXYZW(truth.orientation);
}

}  // namespace

// Squares are pooled as sums, not as finished RMS values, so each pose weighs the same: 10 poses
// with squares of 90 (RMS 3) and 80 poses with none give 1, not the mean 1.5.
void Errors::add(const Errors& o) {
  frames += o.frames;
  unseen += o.unseen;
  poses += o.poses;
  yawSquares += o.yawSquares;
  pitchSquares += o.pitchSquares;
  rollSquares += o.rollSquares;
  positionSquares += o.positionSquares;
  worstYaw = std::max(worstYaw, o.worstYaw);
  worstPitch = std::max(worstPitch, o.worstPitch);
  worstRoll = std::max(worstRoll, o.worstRoll);
  worstPosition = std::max(worstPosition, o.worstPosition);
}

// With no poses the RMS is 0, the same as a perfect run, so a caller must look at poses too.
double Errors::yawRms() const { return poses ? std::sqrt(yawSquares / poses) : 0; }
double Errors::pitchRms() const { return poses ? std::sqrt(pitchSquares / poses) : 0; }
double Errors::rollRms() const { return poses ? std::sqrt(rollSquares / poses) : 0; }
double Errors::positionRms() const { return poses ? std::sqrt(positionSquares / poses) : 0; }

// Returns false only when the model text does not parse; why then comes from the parser and errors
// is left as it was. Otherwise errors is started afresh, so cases are pooled with Errors::add.
bool runStill(const StillCase& c, Errors& errors, std::string& why) {
  PointModel model;
  if (!PointModel::parse(c.model, model, why)) return false;
  // The simulator's angles are the channel frame's: opentrack yaw = -yaw,
  // pitch = -pitch, roll = +roll of them.
  auto configAt = [&](double share, std::uint64_t seed) {
    HeadSimulator::Config config;
    config.model = model;
    config.path = HeadSimulator::Path::Still;
    config.position[0] = 0;
    config.position[1] = 0;
    config.position[2] = c.distance;
    config.rotationDeg[0] = -c.yaw * share;
    config.rotationDeg[1] = -c.pitch * share;
    config.rotationDeg[2] = c.roll * share;
    config.pixelNoise = c.noise;
    config.seed = seed;
    return config;
  };
  ModelPoseSolver solver(model);
  // The head turns from facing the camera to the case's angles in half a
  // second, as a head does: three points alone fit more than one pose
  // exactly, and the solver follows the one it started with.
  for (int step = 0; step < kRampFrames; ++step) {
    // The path is Still, so each step needs a simulator of its own. The share runs from 0 to 0.98:
    // a yaw of 30 moves 0.6 degrees a step, and the measured run makes the last one. The seed
    // differs per step, so the noise does not repeat.
    HeadSimulator ramp(
        configAt(static_cast<double>(step) / kRampFrames, c.seed * 1000 + static_cast<std::uint64_t>(step)));
    ModelPoseSolver::Spot spots[4];
    int present = 0;
    spotsOf(ramp.next(), spots, present);
    solver.solve(spots);
  }
  HeadSimulator sim(configAt(1.0, c.seed));
  errors = Errors();
  for (int f = 0; f < c.frames; ++f) {
    // Read before next(), so that t is the time of the sample taken below and the truth is asked
    // for the same moment.
    const double t = static_cast<double>(sim.index()) * HeadSimulator::kSampleInterval;
    const WiiMoteSample sample = sim.next();
    ModelPoseSolver::Spot spots[4];
    int present = 0;
    spotsOf(sample, spots, present);
    if (present < model.count()) {
      // Two points in one line of sight merge into one spot: no pose can be
      // seen, and none is asked for.
      ++errors.unseen;
      solver.solve(spots);
      continue;
    }
    ++errors.frames;
    const ModelPoseSolver::Result result = solver.solve(spots);
    // A frame without a pose adds nothing to the errors; it shows only as frames exceeding poses.
    if (result.outcome != ModelPoseSolver::Outcome::Pose) continue;
    ++errors.poses;
    const HeadSimulator::HeadPose truth = sim.headPoseInHeadFrame(t);
    const OpentrackDatagram seen = OpentrackAxes::fromPose(result.pose);
    const double dy = angleDifference(seen.yaw, truth.yawDeg), dp = angleDifference(seen.pitch, truth.pitchDeg),
                 dr = angleDifference(seen.roll, truth.rollDeg);
    const Eigen::Vector3d truePosition(truth.position[0], truth.position[1], truth.position[2]);
    const double dpos = (result.pose.position - truePosition).norm();
    errors.yawSquares += dy * dy;
    errors.pitchSquares += dp * dp;
    errors.rollSquares += dr * dr;
    errors.positionSquares += dpos * dpos;
    errors.worstYaw = std::max(errors.worstYaw, std::fabs(dy));
    errors.worstPitch = std::max(errors.worstPitch, std::fabs(dp));
    errors.worstRoll = std::max(errors.worstRoll, std::fabs(dr));
    errors.worstPosition = std::max(errors.worstPosition, dpos);
  }
  return true;
}

bool runIdentity(const std::string& modelText, double seconds, double distance, std::uint64_t seed, IdentityRun& run,
                 std::string& why) {
  PointModel model;
  if (!PointModel::parse(modelText, model, why)) return false;
  HeadSimulator::Config config;
  config.model = model;
  config.path = HeadSimulator::Path::HeadFigureEight;
  config.position[2] = distance;
  config.angleAmplitudeDeg = 45;
  config.period = 8;
  config.pixelNoise = 0.5;
  config.seed = seed;
  config.hideEvery = 20;
  config.hideFor = 0.5;
  HeadSimulator sim(config);
  ModelPoseSolver solver(model);
  run = IdentityRun();
  // Rounds down, so a last part of a sample interval is not run.
  const int frames = static_cast<int>(seconds / HeadSimulator::kSampleInterval);
  bool havePrevious = false;
  Eigen::Quaterniond previousSeen = Eigen::Quaterniond::Identity(), previousTruth = Eigen::Quaterniond::Identity();
  for (int f = 0; f < frames; ++f) {
    const double t = static_cast<double>(sim.index()) * HeadSimulator::kSampleInterval;
    const WiiMoteSample sample = sim.next();
    ++run.frames;
    ModelPoseSolver::Spot spots[4];
    int present = 0;
    spotsOf(sample, spots, present);
    bool hiding = false;
    for (int p = 0; p < model.count(); ++p) hiding = hiding || sim.hidden(p, t);
    // A short frame counts as merged by elimination, when the simulator hides no point at t.
    // Merged frames are therefore also among hiddenFrames.
    if (present < model.count()) {
      ++run.hiddenFrames;
      if (!hiding) ++run.mergedFrames;
    }
    // Unlike the still run, short frames are judged as well: a pose solved from fewer spots counts
    // towards worstError and swaps.
    const ModelPoseSolver::Result result = solver.solve(spots);
    if (result.outcome != ModelPoseSolver::Outcome::Pose) continue;
    ++run.poses;
    const HeadSimulator::HeadPose truth = sim.headPoseInHeadFrame(t);
    const Eigen::Quaterniond seen = result.pose.orientation, trueNow = quaternionOf(truth);
    run.worstError = std::max(run.worstError, rotationBetween(seen, trueNow));
    // A swap is a jump the head did not make: seen turns by 35 degrees while the truth turns by
    // 0.4. It is counted at the jump, not for each frame that stays wrong; a jump back counts
    // again. The previous pair is the last frame with a pose, so after a gap in which the truth
    // turned 1 degree or more, a jump shows only in worstError.
    if (havePrevious && rotationBetween(seen, previousSeen) > 10.0 && rotationBetween(trueNow, previousTruth) < 1.0)
      ++run.swaps;
    previousSeen = seen;
    previousTruth = trueNow;
    havePrevious = true;
  }
  return true;
}

}  // namespace modelloop
