// What this machine charges for the program's thread hand-over, with no
// work around it: a producer thread that sleeps to the next point of a 10 ms
// grid (the simulator's cadence), takes the time and writes an eventfd, and a
// consumer that sleeps in ppoll() on it (the main loop's wait) and reads it.
//
//   BM_HandOver/0   the threads where the system places them (the default)
//   BM_HandOver/1   both kept on one CPU (what nodvane --cpu does)
//   BM_Sleeper      the producer's sleep alone, handing nothing over
//
// Counters: wake_p50_us / wake_p99_us, from the write to the consumer
// running; cpu_us_per_cycle, the CPU time of both threads per sample
// (CLOCK_THREAD_CPUTIME_ID of each); core_pct, that as a share of one core
// at the simulator's 100 samples a second. This is the floor of the
// program's idle CPU and of its 1-client latency above the VRPN layer's
// own; bench/README.md compares them.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

int64_t nowNs(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The last CPU this thread may use, or -1.
int lastAllowedCpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return -1;
  int last = -1;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) last = cpu;
  return last;
}

void keepOn(int cpu) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  sched_setaffinity(0, sizeof one, &one);
}

void BM_HandOver(benchmark::State& state) {
  const bool oneCpu = state.range(0) == 1;
  const int cpu = oneCpu ? lastAllowedCpu() : -1;
  cpu_set_t before;
  CPU_ZERO(&before);
  sched_getaffinity(0, sizeof before, &before);
  if (oneCpu && cpu < 0) {
    state.SkipWithError("cannot read the CPUs this thread may use");
    return;
  }
  if (oneCpu) keepOn(cpu);

  const int fd = eventfd(0, EFD_CLOEXEC);
  std::atomic<bool> stop{false};
  std::atomic<int64_t> written{0};
  std::atomic<int64_t> producerCpuNs{0};
  std::thread producer([&] {
    if (oneCpu) keepOn(cpu);
    const int64_t cpu0 = nowNs(CLOCK_THREAD_CPUTIME_ID);
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (!stop.load()) {
      next.tv_nsec += 10000000;
      if (next.tv_nsec >= 1000000000) {
        next.tv_nsec -= 1000000000;
        ++next.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
      written.store(nowNs(CLOCK_MONOTONIC));
      const uint64_t one = 1;
      if (write(fd, &one, sizeof one) != sizeof one) break;
    }
    producerCpuNs.store(nowNs(CLOCK_THREAD_CPUTIME_ID) - cpu0);
  });

  std::vector<double> wakes;
  const int64_t consumerCpu0 = nowNs(CLOCK_THREAD_CPUTIME_ID);
  for (auto _ : state) {
    pollfd p{fd, POLLIN, 0};
    // Bounded: a producer that stopped ends the run instead of hanging it.
    const timespec second{1, 0};
    if (ppoll(&p, 1, &second, nullptr) != 1) {
      state.SkipWithError("the producer thread stopped writing");
      break;
    }
    const int64_t woke = nowNs(CLOCK_MONOTONIC);
    uint64_t count;
    if (read(fd, &count, sizeof count) != sizeof count) continue;
    wakes.push_back(static_cast<double>(woke - written.load()) / 1000.0);
  }
  const int64_t consumerCpuNs = nowNs(CLOCK_THREAD_CPUTIME_ID) - consumerCpu0;
  stop.store(true);
  producer.join();
  close(fd);
  sched_setaffinity(0, sizeof before, &before);

  std::sort(wakes.begin(), wakes.end());
  const auto at = [&](double q) {
    return wakes.empty() ? 0.0 : wakes[static_cast<std::size_t>(q * (wakes.size() - 1))];
  };
  const double cycles = static_cast<double>(std::max<std::size_t>(wakes.size(), 1));
  const double cpuUs = static_cast<double>(consumerCpuNs + producerCpuNs.load()) / 1000.0 / cycles;
  state.counters["wake_p50_us"] = at(0.50);
  state.counters["wake_p99_us"] = at(0.99);
  state.counters["cpu_us_per_cycle"] = cpuUs;
  state.counters["core_pct"] = cpuUs * 100 / 10000;  // 100 cycles of 10 ms a second
}

// 300 samples: 3 s each, whatever --benchmark_min_time says.
BENCHMARK(BM_HandOver)->Arg(0)->Arg(1)->Iterations(300)->Unit(benchmark::kMillisecond);

// One thread that only sleeps to the next point of the 10 ms grid: what any
// source of 100 samples a second costs here before it hands anything over.
void BM_Sleeper(benchmark::State& state) {
  timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  const int64_t cpu0 = nowNs(CLOCK_THREAD_CPUTIME_ID);
  for (auto _ : state) {
    next.tv_nsec += 10000000;
    if (next.tv_nsec >= 1000000000) {
      next.tv_nsec -= 1000000000;
      ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
  }
  const double cpuUs = static_cast<double>(nowNs(CLOCK_THREAD_CPUTIME_ID) - cpu0) / 1000.0 /
                       static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["cpu_us_per_cycle"] = cpuUs;
  state.counters["core_pct"] = cpuUs * 100 / 10000;
}
BENCHMARK(BM_Sleeper)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
