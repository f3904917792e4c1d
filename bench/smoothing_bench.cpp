// What the smoothing buys and costs: jitter of a head at rest and lag behind
// a swaying head, raw and smoothed, through the real device
// (vrpn_Tracker_Nodvane) fed by the simulated camera with pixel noise, against
// the simulator's true pose. Run a Release build:
//   cmake -S . -B build/rel -DCMAKE_BUILD_TYPE=Release && cmake --build build/rel --target bench_smoothing
//   build/rel/bench/bench_smoothing --table              # the table of bench/README.md
//   build/rel/bench/bench_smoothing --table 0.5,40       # other MIN_CUTOFF,BETA
//   build/rel/bench/bench_smoothing --table --noise 1    # other pixel noise
//   build/rel/bench/bench_smoothing --sweep              # the grids the defaults were chosen from
//   build/rel/bench/bench_smoothing                      # Google Benchmark: cost, figures as counters
//
// The scene: the remote level, the head 1 m in front of it on the axis, LEDs
// 0.205 m apart, Gaussian pixel noise of `noise` grid units (default
// kNoise) on every spot coordinate before rounding, 100 samples per second
// stamped 10 ms apart, a sample that changes no channel not reported (as the
// Wii Remote device does). Rest: still for kRestSeconds, the first second
// left out (the filter starting). Sway: x +- 0.1 m and roll +- 10 degrees
// sinusoidally, period 2 pi 0.1 / 0.3 s so that the peak speed is 0.3 m/s,
// kSwayPeriods periods, the first left out.
//
// Jitter: standard deviation of x, z and roll at rest. Lag: the time shift s
// that maximises the correlation of the reported x(t) (or roll) with the true
// x(t - s), searched over -100..600 ms (1 ms, then 0.01 ms around the best).
//
// The table runs the device with smoothing on. The sweep smooths the raw
// device output with PoseSmoother directly (what the device does, as
// tests/tracking/TrackerSmoothingTest.cpp checks), so that it can also show
// one BETA for every speed (depth and roll speed scale 1).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tracking/PoseSmoother.h"
#include "tracking/vrpn_Tracker_Nodvane.h"
#include "vrpn_Connection.h"
#include "wiimote/HeadSimulator.h"

namespace {

const double kPi = 3.14159265358979323846;
const double kNoise = 0.5;  // grid units
const double kRestSeconds = 60.0;
const int kSwayPeriods = 10;
const double kSwayAmplitude = 0.1;  // m
const double kSwayPeakSpeed = 0.3;  // m/s
const double kLongestLag = 0.6;     // s, the end of the search

class BenchTracker : public vrpn_Tracker_Nodvane {
 public:
  using vrpn_Tracker_Nodvane::take_analog_report;
  using vrpn_Tracker_Nodvane::vrpn_Tracker_Nodvane;
};

const struct timeval kStart = {1700000000, 0};

struct Output {
  struct timeval stamp;
  double t;  // seconds from the first sample
  Pose pose;
};

double rollOf(const Eigen::Quaterniond& q) { return 2 * std::atan2(q.z(), q.w()); }

HeadSimulator::Config restScene(double noise) {
  HeadSimulator::Config scene;
  scene.path = HeadSimulator::Path::Still;
  scene.pixelNoise = noise;
  scene.seed = 7;
  return scene;
}

HeadSimulator::Config swayScene(double noise) {
  HeadSimulator::Config scene;
  scene.path = HeadSimulator::Path::Sway;
  scene.amplitude = kSwayAmplitude;
  scene.period = 2 * kPi * kSwayAmplitude / kSwayPeakSpeed;
  scene.pixelNoise = noise;
  scene.seed = 11;
  return scene;
}

int restSamples() { return static_cast<int>(kRestSeconds * 100); }
int swaySamples(const HeadSimulator::Config& scene) {
  return static_cast<int>(std::lround(kSwayPeriods * scene.period * 100));
}

// The device's new poses for `samples` samples of the scene.
std::vector<Output> run(const HeadSimulator::Config& scene, int samples,
                        const std::optional<OneEuroParameters>& smoothing) {
  vrpn_Connection* connection = vrpn_create_server_connection("127.0.0.1:0");
  std::vector<Output> out;
  {
    BenchTracker tracker("Tracker0", connection, "*WiiMote0", 60.0f, 0.205f);
    tracker.setSmoothing(smoothing);
    tracker.setPoseListener([&](const struct timeval& stamp, const Pose& pose) {
      out.push_back({stamp, PoseSmoother::secondsBetween(kStart, stamp), pose});
    });
    HeadSimulator sim(scene);
    vrpn_ANALOGCB report;
    std::memset(&report, 0, sizeof report);
    report.num_channel = kWiiMoteChannels;
    std::array<double, kWiiMoteChannels> previous{};
    for (int i = 0; i < samples; ++i) {
      const WiiMoteSample s = sim.next();
      if (i > 0 && s.channel == previous) continue;  // the device reports changes only
      previous = s.channel;
      const long usec = 10000L * i;
      report.msg_time = {kStart.tv_sec + usec / 1000000, usec % 1000000};
      std::copy(s.channel.begin(), s.channel.end(), report.channel);
      BenchTracker::take_analog_report(&tracker, report);
      tracker.mainloop();
    }
  }
  delete connection;
  return out;
}

std::vector<Output> smoothOffline(const std::vector<Output>& raw, const OneEuroParameters& p, double scale) {
  PoseSmoother smoother(p, scale);
  std::vector<Output> out = raw;
  for (Output& o : out) o.pose = smoother.filter(o.pose, o.stamp);
  return out;
}

double deviation(const std::vector<double>& v) {
  double mean = 0;
  for (double x : v) mean += x;
  mean /= v.size();
  double sum = 0;
  for (double x : v) sum += (x - mean) * (x - mean);
  return std::sqrt(sum / v.size());
}

struct Jitter {
  double xMm, zMm, rollDeg;
};

Jitter restJitter(const std::vector<Output>& out) {
  std::vector<double> x, z, roll;
  for (const Output& o : out) {
    if (o.t < 1.0) continue;
    x.push_back(o.pose.position.x() * 1000);
    z.push_back(o.pose.position.z() * 1000);
    roll.push_back(rollOf(o.pose.orientation) * 180 / kPi);
  }
  return {deviation(x), deviation(z), deviation(roll)};
}

// Correlation of the reported values with the truth shifted by `shift`.
template <typename Value, typename Truth>
double correlation(const std::vector<Output>& out, Value value, Truth truth, double shift) {
  double sy = 0, sf = 0, syy = 0, sff = 0, syf = 0;
  for (const Output& o : out) {
    const double y = value(o.pose), f = truth(o.t - shift);
    sy += y;
    sf += f;
    syy += y * y;
    sff += f * f;
    syf += y * f;
  }
  const double n = static_cast<double>(out.size());
  return (syf - sy * sf / n) / std::sqrt((syy - sy * sy / n) * (sff - sf * sf / n));
}

template <typename Value, typename Truth>
double bestShift(const std::vector<Output>& out, Value value, Truth truth) {
  double best = 0, bestC = -2;
  for (int ms = -100; ms <= kLongestLag * 1000; ++ms) {
    const double c = correlation(out, value, truth, ms * 1e-3);
    if (c > bestC) bestC = c, best = ms * 1e-3;
  }
  const double coarse = best;
  for (int k = -100; k <= 100; ++k) {
    const double s = coarse + k * 1e-5;
    const double c = correlation(out, value, truth, s);
    if (c > bestC) bestC = c, best = s;
  }
  return best;
}

struct Lag {
  double xMs, rollMs;
  double xRmsMm;  // RMS of reported minus true x, unshifted
};

Lag swayLag(const std::vector<Output>& all, const HeadSimulator::Config& scene) {
  const HeadSimulator truthSim(scene);
  std::vector<Output> out;
  for (const Output& o : all) {
    if (o.t >= scene.period) out.push_back(o);
  }
  auto trueX = [&](double t) { return truthSim.headPoseAt(t).position[0]; };
  auto trueRoll = [&](double t) {
    const WiiMoteTruth w = truthSim.headPoseAt(t);
    return 2 * std::atan2(w.orientation[2], w.orientation[3]);
  };
  double squares = 0;
  for (const Output& o : out) squares += std::pow(o.pose.position.x() - trueX(o.t), 2);
  return {bestShift(
              out, [](const Pose& p) { return p.position.x(); }, trueX) *
              1000,
          bestShift(
              out, [](const Pose& p) { return rollOf(p.orientation); }, trueRoll) *
              1000,
          std::sqrt(squares / out.size()) * 1000};
}

std::string lagText(double ms) {
  char text[32];
  if (ms >= kLongestLag * 1000 - 1) return "> 600";
  std::snprintf(text, sizeof text, "%.1f", ms);
  return text;
}

void printTable(const OneEuroParameters& p, double noise) {
  const HeadSimulator::Config rest = restScene(noise), sway = swayScene(noise);
  const Jitter jr = restJitter(run(rest, restSamples(), std::nullopt));
  const Jitter js = restJitter(run(rest, restSamples(), p));
  const Lag lr = swayLag(run(sway, swaySamples(sway), std::nullopt), sway);
  const Lag ls = swayLag(run(sway, swaySamples(sway), p), sway);
  std::printf("Smoothing MIN_CUTOFF %g Hz, BETA %g, derivative cut-off %g Hz; pixel noise %g grid units\n\n",
              p.minCutoff, p.beta, p.derivativeCutoff, noise);
  std::printf("| | raw | smoothed | raw / smoothed |\n|---|---|---|---|\n");
  std::printf("| jitter at rest, x (mm) | %.3f | %.3f | %.1f |\n", jr.xMm, js.xMm, jr.xMm / js.xMm);
  std::printf("| jitter at rest, z (mm) | %.3f | %.3f | %.1f |\n", jr.zMm, js.zMm, jr.zMm / js.zMm);
  std::printf("| jitter at rest, roll (deg) | %.4f | %.4f | %.1f |\n", jr.rollDeg, js.rollDeg, jr.rollDeg / js.rollDeg);
  std::printf("| lag of x, sway at 0.3 m/s (ms) | %s | %s | |\n", lagText(lr.xMs).c_str(), lagText(ls.xMs).c_str());
  std::printf("| lag of roll, same sway (ms) | %s | %s | |\n", lagText(lr.rollMs).c_str(), lagText(ls.rollMs).c_str());
  std::printf("| x error against the truth in the sway, RMS (mm) | %.2f | %.2f | |\n", lr.xRmsMm, ls.xRmsMm);
}

void printSweep(double noise) {
  const HeadSimulator::Config rest = restScene(noise), sway = swayScene(noise);
  const std::vector<Output> restRaw = run(rest, restSamples(), std::nullopt);
  const std::vector<Output> swayRaw = run(sway, swaySamples(sway), std::nullopt);
  const Jitter jr = restJitter(restRaw);
  std::printf("pixel noise %g grid units; raw jitter x %.3f mm, z %.3f mm, roll %.4f deg\n", noise, jr.xMm, jr.zMm,
              jr.rollDeg);
  for (double scale : {PoseSmoother::kDepthAndRollSpeedScale, 1.0}) {
    std::printf("\ndepth and roll speed scale %g\n\n", scale);
    std::printf("| MIN_CUTOFF | BETA | x ratio | z ratio | roll ratio | lag x ms | lag roll ms |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (double minCutoff : {0.1, 0.3, 0.5, 1.0}) {
      for (double beta : {0.0, 10.0, 20.0, 30.0, 50.0, 60.0, 80.0, 100.0, 150.0}) {
        OneEuroParameters p;
        p.minCutoff = minCutoff;
        p.beta = beta;
        const Jitter j = restJitter(smoothOffline(restRaw, p, scale));
        const Lag l = swayLag(smoothOffline(swayRaw, p, scale), sway);
        std::printf("| %g | %g | %.1f | %.1f | %.1f | %s | %s |\n", minCutoff, beta, jr.xMm / j.xMm, jr.zMm / j.zMm,
                    jr.rollDeg / j.rollDeg, lagText(l.xMs).c_str(), lagText(l.rollMs).c_str());
        std::fflush(stdout);
      }
    }
  }
}

// ---- Google Benchmark: the figures as counters, and the cost ----
// (The figures come first: the CSV format takes its counter columns from the
// first benchmark.)

// The defaults' figures (smoothed = 1) and the raw ones (0).
void BM_Figures(benchmark::State& state) {
  const std::optional<OneEuroParameters> p = state.range(0) ? std::optional<OneEuroParameters>(OneEuroParameters())
                                                            : std::nullopt;
  const HeadSimulator::Config rest = restScene(kNoise), sway = swayScene(kNoise);
  Jitter j{};
  Lag l{};
  for (auto _ : state) {
    j = restJitter(run(rest, restSamples(), p));
    l = swayLag(run(sway, swaySamples(sway), p), sway);
  }
  state.counters["jitter_x_mm"] = j.xMm;
  state.counters["jitter_z_mm"] = j.zMm;
  state.counters["jitter_roll_deg"] = j.rollDeg;
  state.counters["lag_x_ms"] = l.xMs;
  state.counters["lag_roll_ms"] = l.rollMs;
}
BENCHMARK(BM_Figures)->ArgName("smoothed")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// One pose through the smoother.
void BM_PoseSmoother_Filter(benchmark::State& state) {
  PoseSmoother smoother{OneEuroParameters()};
  Pose pose;
  pose.position = Eigen::Vector3d(0.01, 0.02, 1.0);
  long usec = 0;
  double phase = 0;
  for (auto _ : state) {
    phase += 0.01;
    pose.position.x() = 0.1 * std::sin(phase);
    const double half = 0.05 * std::sin(phase);
    pose.orientation = Eigen::Quaterniond(std::cos(half), 0, 0, std::sin(half));
    usec += 10000;
    benchmark::DoNotOptimize(smoother.filter(pose, {kStart.tv_sec + usec / 1000000, usec % 1000000}));
  }
}
BENCHMARK(BM_PoseSmoother_Filter);

}  // namespace

int main(int argc, char** argv) {
  const bool table = argc >= 2 && std::strcmp(argv[1], "--table") == 0;
  const bool sweep = argc >= 2 && std::strcmp(argv[1], "--sweep") == 0;
  if (table || sweep) {
    OneEuroParameters p;
    double noise = kNoise;
    for (int i = 2; i < argc; ++i) {
      std::string error;
      if (std::strcmp(argv[i], "--noise") == 0 && i + 1 < argc) {
        noise = std::atof(argv[++i]);
      } else if (const auto parsed = OneEuroParameters::parse(argv[i], error)) {
        p = *parsed;
      } else {
        std::fprintf(stderr, "bench_smoothing: %s\n", error.c_str());
        return 2;
      }
    }
    if (table) printTable(p, noise);
    if (sweep) printSweep(noise);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
