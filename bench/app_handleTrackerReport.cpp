// Cost of the report monitor's tracker handler. It runs for every report the
// head tracker device sends (60 per second and more); 29 of 30 calls only
// count, the 30th reads the clock and formats the two pose texts.
//   BM_handleTrackerReport:           the mean over a steady stream of calls
//   BM_handleTrackerReport_thirtieth: one batch of 30 calls (one update)
#include <benchmark/benchmark.h>

#include "app/TrackingSystem.h"
#include "tests/support/RecordingGUI.h"
#include "vrpn_Tracker.h"

namespace {

vrpn_TRACKERCB report() {
  vrpn_TRACKERCB r{};
  r.pos[0] = 0.1074;
  r.pos[1] = 0.1042;
  r.pos[2] = 1.396;
  r.quat[2] = -0.2298;
  r.quat[3] = 0.9732;
  return r;
}

void BM_handleTrackerReport(benchmark::State& state) {
  RecordingGUI recorder;
  TrackingSystem ts(recorder.factory());
  const vrpn_TRACKERCB r = report();
  for (auto _ : state) {
    TrackingSystem::handleTrackerReport(&ts, r);
    benchmark::DoNotOptimize(ts.reportRate);
  }
  benchmark::DoNotOptimize(ts.positionText.data());
}
BENCHMARK(BM_handleTrackerReport);

void BM_handleTrackerReport_thirtieth(benchmark::State& state) {
  RecordingGUI recorder;
  TrackingSystem ts(recorder.factory());
  const vrpn_TRACKERCB r = report();
  for (auto _ : state) {
    for (int i = 0; i < 30; ++i) TrackingSystem::handleTrackerReport(&ts, r);
    benchmark::DoNotOptimize(ts.positionText.data());
  }
}
BENCHMARK(BM_handleTrackerReport_thirtieth);

}  // namespace

BENCHMARK_MAIN();
