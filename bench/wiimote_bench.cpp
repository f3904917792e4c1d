// vrpn_WiiMote costs: the hand-over latency from a sample arriving at the
// backend (on the device's thread) to its analog report reaching a client on
// the same server connection, with a main loop that spins (0), sleeps 1 ms
// per turn as the program's once did (1), or sleeps on the device's wake
// descriptor as the program's does now (2); and the per-sample cost of the
// simulator and the recording reader. The sample travels from this thread to
// the device's (the scripted backend's wait) and from there to the loop, so
// the figure holds two thread wake-ups.
#include <benchmark/benchmark.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/ScriptedBackend.h"
#include "vrpn_Analog.h"
#include "vrpn_Connection.h"
#include "wiimote/HeadSimulator.h"
#include "wiimote/WiiMoteRecording.h"
#include "wiimote/vrpn_WiiMote.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Arrival {
  int count = 0;
};

void VRPN_CALLBACK onReport(void* a, const vrpn_ANALOGCB) { ++static_cast<Arrival*>(a)->count; }

void BM_SampleToLocalReport(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  vrpn_Connection* conn = vrpn_create_server_connection("127.0.0.1:0");
  auto remote = std::make_shared<ScriptedRemote>();
  auto dev = std::make_unique<vrpn_WiiMote>("WiiMote0", conn, std::make_unique<ScriptedBackend>(remote), 0, 1, 1, 1);
  auto analog = std::make_unique<vrpn_Analog_Remote>("WiiMote0", conn);
  Arrival arrival;
  analog->register_change_handler(&arrival, onReport);
  remote->setPresent(true);
  while (!dev->isValid()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::vector<double> micros;
  long turns = 0;
  WiiMoteSample s;
  double x = 0;
  for (auto _ : state) {
    s.channel[4] = ++x;
    const int before = arrival.count;
    const Clock::time_point start = Clock::now();
    remote->push(s);
    Clock::time_point arrived;
    for (;;) {
      ++turns;
      dev->mainloop();
      conn->mainloop();
      if (arrival.count != before) {
        arrived = Clock::now();
        break;
      }
      if (mode == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (mode == 2) {
        struct pollfd p = {dev->wakeDescriptor(), POLLIN, 0};
        ::poll(&p, 1, 1000);
      }
    }
    const double us = std::chrono::duration<double, std::micro>(arrived - start).count();
    micros.push_back(us);
    state.SetIterationTime(us * 1e-6);
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["turns_per_sample"] = static_cast<double>(turns) / micros.size();
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
  analog.reset();
  dev.reset();
  delete conn;
}
BENCHMARK(BM_SampleToLocalReport)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

void BM_SimulatorSample(benchmark::State& state) {
  HeadSimulator::Config c;
  c.path = HeadSimulator::Path::FigureEight;
  c.pixelNoise = 0.5;
  c.accelNoise = 1;
  HeadSimulator sim(c);
  for (auto _ : state) benchmark::DoNotOptimize(sim.next());
}
BENCHMARK(BM_SimulatorSample);

void BM_RecordingLine(benchmark::State& state) {
  HeadSimulator sim{HeadSimulator::Config()};
  const std::string line = WiiMoteRecording::formatLine(sim.next(), true);
  const std::string_view text(line.data(), line.size() - 1);
  WiiMoteRecording::Line parsed;
  std::string why;
  for (auto _ : state) benchmark::DoNotOptimize(WiiMoteRecording::parseLine(text, parsed, why));
}
BENCHMARK(BM_RecordingLine);

}  // namespace

BENCHMARK_MAIN();
