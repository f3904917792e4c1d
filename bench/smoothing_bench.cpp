// What the smoothing buys and costs: jitter of a head at rest and lag behind
// a swaying head, raw and smoothed, through the real device
// (vrpn_Tracker_Nodvane) fed by the simulated camera with pixel noise, against
// the simulator's true pose. Run a Release build:
//   cmake -S . -B build/rel -DCMAKE_BUILD_TYPE=Release -DNODVANE_BENCH=ON
//   cmake --build build/rel --target bench_smoothing
//   build/rel/bench/bench_smoothing --table              # the table of bench/README.md
//   build/rel/bench/bench_smoothing --table 0.5,40       # other MIN_CUTOFF,BETA
//   build/rel/bench/bench_smoothing --table --noise 1 --derivative-cutoff 1
//   build/rel/bench/bench_smoothing --check              # the defaults on every set of seeds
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
// kSwayPeriods periods, the first left out. Lean: the depth 1 m +- 0.1 m
// with the same period (runLean).
//
// Jitter: standard deviation of x, z and roll at rest. Lag: the time shift s
// that maximises the correlation of the reported x(t) (or roll, or z in the
// lean) with the true x(t - s), searched over -100..600 ms (1 ms, then
// 0.01 ms around the best).
//
// The table runs the device with smoothing on. The sweep and the check smooth
// the raw device output with PoseSmoother directly (what the device does, as
// tests/tracking/TrackerSmoothingTest.cpp checks), so that the sweep can also
// show other depth speed weights and every speed as it is.
#include <benchmark/benchmark.h>

#include <algorithm>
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
const double kRestSeconds = 300.0;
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

// The seeds of the noise (rest, sway; the lean takes the sway's). The
// defaults were tuned on the first pair; the second set was looked at when
// choosing among the last few candidates; the third only once the defaults
// were fixed (bench/README.md, "Smoothing").
struct Seeds {
  std::uint64_t rest, sway;
};
const Seeds kTunedSeeds = {7, 11};
const Seeds kOtherSeeds[] = {{101, 201}, {102, 202}, {103, 203}, {104, 204}, {105, 205}};
const Seeds kFreshSeeds[] = {{301, 401}, {302, 402}, {303, 403}, {304, 404}, {305, 405}};

HeadSimulator::Config restScene(double noise, std::uint64_t seed = kTunedSeeds.rest) {
  HeadSimulator::Config scene;
  scene.path = HeadSimulator::Path::Still;
  scene.pixelNoise = noise;
  scene.seed = seed;
  return scene;
}

HeadSimulator::Config swayScene(double noise, std::uint64_t seed = kTunedSeeds.sway) {
  HeadSimulator::Config scene;
  scene.path = HeadSimulator::Path::Sway;
  scene.amplitude = kSwayAmplitude;
  scene.period = 2 * kPi * kSwayAmplitude / kSwayPeakSpeed;
  scene.pixelNoise = noise;
  scene.seed = seed;
  return scene;
}

int restSamples() { return static_cast<int>(kRestSeconds * 100); }
int swaySamples(const HeadSimulator::Config& scene) {
  return static_cast<int>(std::lround(kSwayPeriods * scene.period * 100));
}

// The device's new poses for `samples` samples from `next`.
template <typename Next>
std::vector<Output> runSamples(Next next, int samples, const std::optional<OneEuroParameters>& smoothing) {
  vrpn_Connection* connection = vrpn_create_server_connection("127.0.0.1:0");
  std::vector<Output> out;
  {
    BenchTracker tracker("Tracker0", connection, "*WiiMote0", 60.0f, 0.205f);
    tracker.setSmoothing(smoothing);
    struct Collector : PoseSink {
      explicit Collector(std::vector<Output>& out) : out(out) {}
      void takePose(const struct timeval& stamp, const Pose& pose) override {
        out.push_back({stamp, PoseSmoother::secondsBetween(kStart, stamp), pose});
      }
      std::vector<Output>& out;
    } collector(out);
    tracker.addPoseSink(collector);
    vrpn_ANALOGCB report;
    std::memset(&report, 0, sizeof report);
    report.num_channel = nodvane::kWiiMoteChannels;
    std::array<double, nodvane::kWiiMoteChannels> previous{};
    for (int i = 0; i < samples; ++i) {
      const WiiMoteSample s = next();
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

// The device's new poses for `samples` samples of the scene.
std::vector<Output> run(const HeadSimulator::Config& scene, int samples,
                        const std::optional<OneEuroParameters>& smoothing) {
  HeadSimulator sim(scene);
  return runSamples([&] { return sim.next(); }, samples, smoothing);
}

// The lean: the head straight in front of the remote moving in depth,
// z = 1 m + amplitude sin(2 pi t / period), at the sway's peak speed. The
// simulator has no such path; its still head's samples are taken with the
// two LEDs' spots put where the camera sees them at that depth, with
// Gaussian noise of `noise` grid units from `seed`.
double leanDepth(double t) {
  const double period = 2 * kPi * kSwayAmplitude / kSwayPeakSpeed;
  return 1.0 + kSwayAmplitude * std::sin(2 * kPi * t / period);
}

int leanSamples() {
  return static_cast<int>(std::lround(kSwayPeriods * 2 * kPi * kSwayAmplitude / kSwayPeakSpeed * 100));
}

std::vector<Output> runLean(double noise, std::uint64_t seed, const std::optional<OneEuroParameters>& smoothing) {
  HeadSimulator sim(restScene(0, seed));
  std::mt19937_64 random(seed);
  std::normal_distribution<double> pixel(0.0, noise > 0 ? noise : 1.0);
  return runSamples(
      [&] {
        const double t = static_cast<double>(sim.index()) * HeadSimulator::kSampleInterval;
        WiiMoteSample s = sim.next();
        for (int i = 0; i < 2; ++i) {
          const double led[3] = {i == 0 ? 0.1025 : -0.1025, 0, leanDepth(t)};
          const double nu = noise > 0 ? pixel(random) : 0, nv = noise > 0 ? pixel(random) : 0;
          int u = 0, v = 0;
          HeadSimulator::project(led, nu, nv, u, v);
          s.channel[nodvane::kWiiMoteFirstSpotChannel + 3 * i] = u;
          s.channel[nodvane::kWiiMoteFirstSpotChannel + 3 * i + 1] = v;
        }
        return s;
      },
      leanSamples(), smoothing);
}

std::vector<Output> smoothOffline(const std::vector<Output>& raw, const OneEuroParameters& p,
                                  PoseSmoother::SpeedScaling scaling, double depthWeight) {
  PoseSmoother smoother(p, PoseSmoother::kDefaultLedDistance, scaling, depthWeight);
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

// The lag of z in the lean, the first period left out.
double leanLagMs(const std::vector<Output>& all) {
  const double period = 2 * kPi * kSwayAmplitude / kSwayPeakSpeed;
  std::vector<Output> out;
  for (const Output& o : all) {
    if (o.t >= period) out.push_back(o);
  }
  return bestShift(
             out, [](const Pose& p) { return p.position.z(); }, leanDepth) *
         1000;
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
  const double zr = leanLagMs(runLean(noise, sway.seed, std::nullopt));
  const double zs = leanLagMs(runLean(noise, sway.seed, p));
  std::printf("Smoothing MIN_CUTOFF %g Hz, BETA %g, derivative cut-off %g Hz; pixel noise %g grid units\n\n",
              p.minCutoff, p.beta, p.derivativeCutoff, noise);
  std::printf("| | raw | smoothed | raw / smoothed |\n|---|---|---|---|\n");
  std::printf("| jitter at rest, x (mm) | %.3f | %.3f | %.1f |\n", jr.xMm, js.xMm, jr.xMm / js.xMm);
  std::printf("| jitter at rest, z (mm) | %.3f | %.3f | %.1f |\n", jr.zMm, js.zMm, jr.zMm / js.zMm);
  std::printf("| jitter at rest, roll (deg) | %.4f | %.4f | %.1f |\n", jr.rollDeg, js.rollDeg, jr.rollDeg / js.rollDeg);
  std::printf("| lag of x, sway at 0.3 m/s (ms) | %s | %s | |\n", lagText(lr.xMs).c_str(), lagText(ls.xMs).c_str());
  std::printf("| lag of roll, same sway (ms) | %s | %s | |\n", lagText(lr.rollMs).c_str(), lagText(ls.rollMs).c_str());
  std::printf("| lag of z, lean at 0.3 m/s (ms) | %s | %s | |\n", lagText(zr).c_str(), lagText(zs).c_str());
  std::printf("| x error against the truth in the sway, RMS (mm) | %.2f | %.2f | |\n", lr.xRmsMm, ls.xRmsMm);
}

// The raw device output of one pair of scenes, and its jitter at rest.
struct RawRuns {
  HeadSimulator::Config rest, sway;
  std::vector<Output> restRaw, swayRaw, leanRaw;
  Jitter raw;
};

RawRuns rawRuns(double noise, const Seeds& seeds) {
  RawRuns r{restScene(noise, seeds.rest), swayScene(noise, seeds.sway), {}, {}, {}, {}};
  r.restRaw = run(r.rest, restSamples(), std::nullopt);
  r.swayRaw = run(r.sway, swaySamples(r.sway), std::nullopt);
  r.leanRaw = runLean(noise, seeds.sway, std::nullopt);
  r.raw = restJitter(r.restRaw);
  return r;
}

// Jitter ratios (raw / smoothed) and lags of one parameter set on one pair.
struct Score {
  double x, z, roll;  // jitter ratios
  double lagX, lagRoll, lagZ;
  // How far the goal (ratios >= 5, lags of x and roll <= 15 ms) is kept: the
  // smallest of ratio / 5 and 15 ms / lag; >= 1 where every part meets it.
  // The lag of z in the lean is shown beside it.
  double margin() const {
    return std::min({x / 5, z / 5, roll / 5, 15 / std::max(lagX, 1e-3), 15 / std::max(lagRoll, 1e-3)});
  }
};

Score score(const RawRuns& r, const OneEuroParameters& p,
            PoseSmoother::SpeedScaling scaling = PoseSmoother::SpeedScaling::SpotMotion,
            double depthWeight = PoseSmoother::kDepthSpeedWeight) {
  const Jitter j = restJitter(smoothOffline(r.restRaw, p, scaling, depthWeight));
  const Lag l = swayLag(smoothOffline(r.swayRaw, p, scaling, depthWeight), r.sway);
  return {r.raw.xMm / j.xMm,
          r.raw.zMm / j.zMm,
          r.raw.rollDeg / j.rollDeg,
          l.xMs,
          l.rollMs,
          leanLagMs(smoothOffline(r.leanRaw, p, scaling, depthWeight))};
}

void printScoreRow(const char* first, const OneEuroParameters& p, const Score& c) {
  std::printf("| %s%g | %g | %g | %.1f | %.1f | %.1f | %s | %s | %.2f | %s |\n", first, p.minCutoff, p.beta,
              p.derivativeCutoff, c.x, c.z, c.roll, lagText(c.lagX).c_str(), lagText(c.lagRoll).c_str(), c.margin(),
              lagText(c.lagZ).c_str());
}

const char* kScoreHeader =
    "| MIN_CUTOFF | BETA | derivative cut-off | x ratio | z ratio | roll ratio | lag x ms | lag roll ms | margin | lag "
    "z "
    "ms (lean) |\n"
    "|---|---|---|---|---|---|---|---|---|---|\n";

// The grids the defaults were chosen from, on the tuned seeds, offline.
void printSweep(double noise) {
  const RawRuns r = rawRuns(noise, kTunedSeeds);
  std::printf(
      "pixel noise %g grid units, seeds %llu (rest) and %llu (sway); raw jitter x %.3f mm, z %.3f mm, "
      "roll %.4f deg\n",
      noise, static_cast<unsigned long long>(kTunedSeeds.rest), static_cast<unsigned long long>(kTunedSeeds.sway),
      r.raw.xMm, r.raw.zMm, r.raw.rollDeg);
  auto parameters = [](double minCutoff, double beta, double derivativeCutoff) {
    OneEuroParameters p;
    p.minCutoff = minCutoff;
    p.beta = beta;
    p.derivativeCutoff = derivativeCutoff;
    return p;
  };
  std::printf("\nspeeds as spot motion, depth speed weight 1\n\n%s", kScoreHeader);
  for (double derivativeCutoff : {0.3, 0.5, 0.7, 1.0}) {
    for (double minCutoff : {0.03, 0.1, 0.3}) {
      for (double beta : {60.0, 70.0, 80.0, 90.0, 95.0, 100.0, 110.0, 120.0}) {
        const OneEuroParameters p = parameters(minCutoff, beta, derivativeCutoff);
        printScoreRow("", p, score(r, p, PoseSmoother::SpeedScaling::SpotMotion, 1.0));
        std::fflush(stdout);
      }
    }
  }
  std::printf(
      "\nspeeds as spot motion, MIN_CUTOFF 0.1, BETA 95, derivative cut-off 0.5, by depth speed weight\n\n"
      "| depth speed weight | MIN_CUTOFF | BETA | derivative cut-off | x ratio | z ratio | roll ratio | lag x ms "
      "| lag roll ms | margin | lag z ms (lean) |\n|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (double weight : {1.0, 0.75, 0.6, 0.5}) {
    char first[32];
    std::snprintf(first, sizeof first, "%g | ", weight);
    const OneEuroParameters p = parameters(0.1, 95, 0.5);
    printScoreRow(first, p, score(r, p, PoseSmoother::SpeedScaling::SpotMotion, weight));
    std::fflush(stdout);
  }
  std::printf("\nspeeds as they are (m/s, rad/s)\n\n%s", kScoreHeader);
  for (double minCutoff : {0.1, 0.3}) {
    for (double beta : {10.0, 20.0, 30.0, 60.0, 95.0}) {
      const OneEuroParameters p = parameters(minCutoff, beta, 0.5);
      printScoreRow("", p, score(r, p, PoseSmoother::SpeedScaling::None));
      std::fflush(stdout);
    }
  }
}

// One parameter set on the tuned seeds and on the others.
void printCheck(const OneEuroParameters& p, double noise) {
  std::printf("pixel noise %g grid units, speeds as spot motion\n\n", noise);
  std::printf(
      "| seeds (rest, sway) | x ratio | z ratio | roll ratio | lag x ms | lag roll ms | margin | lag z ms "
      "(lean) |\n"
      "|---|---|---|---|---|---|---|---|\n");
  double worst = 1e9;
  auto row = [&](const Seeds& seeds, const char* note) {
    const Score c = score(rawRuns(noise, seeds), p);
    worst = std::min(worst, c.margin());
    std::printf("| %llu, %llu%s | %.1f | %.1f | %.1f | %s | %s | %.2f | %s |\n",
                static_cast<unsigned long long>(seeds.rest), static_cast<unsigned long long>(seeds.sway), note, c.x,
                c.z, c.roll, lagText(c.lagX).c_str(), lagText(c.lagRoll).c_str(), c.margin(), lagText(c.lagZ).c_str());
    std::fflush(stdout);
  };
  row(kTunedSeeds, " (tuned on)");
  for (const Seeds& seeds : kOtherSeeds) row(seeds, " (seen)");
  for (const Seeds& seeds : kFreshSeeds) row(seeds, " (fresh)");
  std::printf("\nsmallest margin %.2f\n", worst);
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
  const bool check = argc >= 2 && std::strcmp(argv[1], "--check") == 0;
  if (table || sweep || check) {
    OneEuroParameters p;
    double noise = kNoise;
    for (int i = 2; i < argc; ++i) {
      std::string error;
      if (std::strcmp(argv[i], "--noise") == 0 && i + 1 < argc) {
        noise = std::atof(argv[++i]);
      } else if (std::strcmp(argv[i], "--derivative-cutoff") == 0 && i + 1 < argc) {
        p.derivativeCutoff = std::atof(argv[++i]);
      } else if (const auto parsed = OneEuroParameters::parse(argv[i], error)) {
        p.minCutoff = parsed->minCutoff;
        p.beta = parsed->beta;
      } else {
        std::fprintf(stderr, "bench_smoothing: %s\n", error.c_str());
        return 2;
      }
    }
    if (table) printTable(p, noise);
    if (sweep) printSweep(noise);
    if (check) printCheck(p, noise);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
