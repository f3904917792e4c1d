// Cost of the head pose estimation. Run a Release build:
//   cmake -S . -B build/rel -DCMAKE_BUILD_TYPE=Release && cmake --build build/rel --target bench_tracking
//   build/rel/bench/bench_tracking
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/PointModel.h"
#include "tracking/ModelPoseSolver.h"
#include "tracking/SpotCamera.h"

#include "tracking/PoseEstimator.h"
#include "tracking/vrpn_Tracker_Nodvane.h"
#include "vrpn_Connection.h"

namespace {

class BenchTracker : public vrpn_Tracker_Nodvane {
 public:
  using vrpn_Tracker_Nodvane::flip_state;
  using vrpn_Tracker_Nodvane::gravity_newest;
  using vrpn_Tracker_Nodvane::gravity_pending;
  using vrpn_Tracker_Nodvane::refresh_pose;
  using vrpn_Tracker_Nodvane::take_analog_report;
  using vrpn_Tracker_Nodvane::vrpn_Tracker_Nodvane;
};

// The Wii Remote device's report: level remote, two spots, the rest unseen.
vrpn_ANALOGCB twoSpotReport(double x0, double y0, double x1, double y1) {
  vrpn_ANALOGCB cb;
  std::memset(&cb, 0, sizeof cb);
  cb.num_channel = 96;
  cb.channel[0] = 0.875;
  cb.channel[1] = 0.02;
  cb.channel[2] = -0.01;
  cb.channel[3] = 0.99;
  for (int i = 4; i < 16; ++i) cb.channel[i] = -1;
  cb.channel[4] = x0;
  cb.channel[5] = y0;
  cb.channel[6] = 2;
  cb.channel[7] = x1;
  cb.channel[8] = y1;
  cb.channel[9] = 2;
  return cb;
}

struct Rig {
  vrpn_Connection* connection = vrpn_create_server_connection("127.0.0.1:0");
  BenchTracker* tracker = new BenchTracker("Tracker0", connection, "*WiiMote0", 60.0f, 0.205f);
  ~Rig() {
    delete tracker;
    delete connection;
  }
};

// Two spots, order decided, no new accelerometer reading: the common refresh.
void BM_RefreshPose_Steady(benchmark::State& state) {
  Rig rig;
  BenchTracker::take_analog_report(rig.tracker, twoSpotReport(612, 334, 412, 434));
  rig.tracker->refresh_pose();
  for (auto _ : state) {
    rig.tracker->refresh_pose();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RefreshPose_Steady);

// A new accelerometer reading before each refresh: the tilt correction is
// recomputed too.
void BM_RefreshPose_NewGravity(benchmark::State& state) {
  Rig rig;
  BenchTracker::take_analog_report(rig.tracker, twoSpotReport(612, 334, 412, 434));
  const Eigen::Vector3d readings[2] = {{0.02, -0.01, 0.99}, {0.03, 0.01, 0.98}};
  int i = 0;
  for (auto _ : state) {
    rig.tracker->gravity_newest = readings[i ^= 1];
    rig.tracker->gravity_pending = true;
    rig.tracker->refresh_pose();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RefreshPose_NewGravity);

// The worst case: new reading, undecided order that comes out swapped, so the
// pose is computed twice.
void BM_RefreshPose_SwappedOrder(benchmark::State& state) {
  Rig rig;
  BenchTracker::take_analog_report(rig.tracker, twoSpotReport(412, 384, 612, 384));
  const Eigen::Vector3d readings[2] = {{0.02, -0.01, 0.99}, {0.03, 0.01, 0.98}};
  int i = 0;
  for (auto _ : state) {
    rig.tracker->gravity_newest = readings[i ^= 1];
    rig.tracker->gravity_pending = true;
    rig.tracker->flip_state = 2;
    rig.tracker->refresh_pose();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RefreshPose_SwappedOrder);

// The analog change handler (the 1 KiB report is passed by value, as VRPN's
// handler type demands).
void BM_TakeAnalogReport(benchmark::State& state) {
  Rig rig;
  const vrpn_ANALOGCB reports[2] = {twoSpotReport(612, 334, 412, 434), twoSpotReport(613, 334, 412, 435)};
  int i = 0;
  for (auto _ : state) {
    BenchTracker::take_analog_report(rig.tracker, reports[i ^= 1]);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TakeAnalogReport);

void BM_TwoSpotPose(benchmark::State& state) {
  Pose pose;
  double x = 612;
  for (auto _ : state) {
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(PoseEstimator::twoSpotPose(x, 334, 412, 434, 0.205, pose));
    benchmark::DoNotOptimize(pose);
  }
}
BENCHMARK(BM_TwoSpotPose);

// ---- the pose of a rigid point model ----

// Frames of a head 1 m away turning through yaw +-45, pitch and roll +-20
// degrees at 100 frames per second, its spots with 0.5 grid units of noise
// (fixed seed), each point in a slot of its own.
std::vector<std::array<ModelPoseSolver::Spot, 4>> modelFrames(const PointModel& model, int count) {
  std::mt19937 random(2027);
  std::normal_distribution<double> noise(0.0, 0.5);
  std::vector<std::array<ModelPoseSolver::Spot, 4>> frames;
  const double d = 3.14159265358979323846 / 180, tau = 2 * 3.14159265358979323846;
  for (int f = 0; f < count; ++f) {
    const double t = f / 100.0;
    const Eigen::Matrix3d R = (Eigen::AngleAxisd(45 * d * std::sin(tau * t / 11), Eigen::Vector3d::UnitY()) *
                               Eigen::AngleAxisd(20 * d * std::sin(tau * t / 7), Eigen::Vector3d::UnitX()) *
                               Eigen::AngleAxisd(20 * d * std::sin(tau * t / 13), Eigen::Vector3d::UnitZ()))
                                  .toRotationMatrix();
    const Eigen::Vector3d position(0.05 * std::sin(tau * t / 17), 0.03 * std::sin(tau * t / 19), 1.0);
    std::array<ModelPoseSolver::Spot, 4> spots{};
    for (int i = 0; i < model.count(); ++i) {
      const PointModel::Point& p = model.point(i);
      double u, v;
      SpotCamera::project(R * Eigen::Vector3d(p[0], p[1], p[2]) + position, u, v);
      spots[i] = {u + noise(random), v + noise(random), true};
    }
    frames.push_back(spots);
  }
  return frames;
}

PointModel benchModel(const char* text) {
  PointModel model;
  std::string error;
  if (!PointModel::parse(text, model, error)) std::abort();
  return model;
}

// One camera frame while tracking (continuity with the last pose), the
// solver's whole work: every assignment, P3P, the choice and the refinement.
void modelSolve(benchmark::State& state, const char* text, bool fresh) {
  const PointModel model = benchModel(text);
  const auto frames = modelFrames(model, 1000);
  ModelPoseSolver solver(model);
  size_t i = 0, poses = 0, solves = 0;
  for (auto _ : state) {
    if (fresh) solver.reset();
    const ModelPoseSolver::Result r = solver.solve(frames[i].data());
    benchmark::DoNotOptimize(r);
    poses += r.outcome == ModelPoseSolver::Outcome::Pose;
    ++solves;
    // The sequence starts again: a new stretch of tracking.
    if (++i == frames.size()) {
      i = 0;
      solver.reset();
    }
  }
  state.counters["pose_share"] = solves ? static_cast<double>(poses) / solves : 0;
}
void BM_ModelPoseSolver_Cap(benchmark::State& state) { modelSolve(state, "cap:70,40,100", false); }
BENCHMARK(BM_ModelPoseSolver_Cap);
// The first frame of a stretch (no last pose).
void BM_ModelPoseSolver_CapFirstFrame(benchmark::State& state) { modelSolve(state, "cap:70,40,100", true); }
BENCHMARK(BM_ModelPoseSolver_CapFirstFrame);
// Four points: 24 assignments, the fourth point and a few refinements.
void BM_ModelPoseSolver_FourPoints(benchmark::State& state) {
  modelSolve(state, "points:70,0,0;-70,0,0;0,40,-100;0,-60,-30", false);
}
BENCHMARK(BM_ModelPoseSolver_FourPoints);

}  // namespace

BENCHMARK_MAIN();
