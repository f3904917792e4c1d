// Fan-out benchmark: one tracker server, many loopback clients.
//
// The benchmark process is the server. Each client is a child process (this
// same program started with --client) holding one vrpn_Tracker_Remote on its
// own connection; it records, for every report, the time from the report's
// time stamp to its arrival, and hands the figures back through a pipe when
// the server's end marker (a report for sensor 1) arrives. Children are
// bounded in number (at most 256) and time (they give up after 60 s) and are
// killed and reaped by the server if they overrun.
//
// Counters: lat_med_us, lat_p99_us (over all reports of all clients),
// srv_cpu_us_per_report (server process CPU time during the report phase,
// divided by reports sent), delivered_pct (reports received / reports sent
// times clients), clients (connected clients).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vrpn_Connection.h"
#include "vrpn_Tracker.h"

extern char** environ;

namespace {

std::string g_self;  // path of this program, for the children

double nowMicros() {
  struct timeval t;
  gettimeofday(&t, nullptr);  // the real clock on both sides of the link
  return t.tv_sec * 1e6 + t.tv_usec;
}

double processCpuMicros() {
  struct timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

// ---- client side ------------------------------------------------------------

struct ClientState {
  std::vector<double> latencies;
  bool done = false;
};

void VRPN_CALLBACK onReport(void* u, const vrpn_TRACKERCB info) {
  ClientState* s = static_cast<ClientState*>(u);
  if (info.sensor == 1) {
    s->done = true;
    return;
  }
  s->latencies.push_back(nowMicros() - (info.msg_time.tv_sec * 1e6 + info.msg_time.tv_usec));
}

int runClient(const char* name) {
  vrpn_Tracker_Remote remote(name);
  remote.shutup = true;
  vrpn_Connection* c = remote.connectionPtr();
  if (c == nullptr) return 2;
  ClientState state;
  state.latencies.reserve(4096);
  remote.register_change_handler(&state, onReport);
  const double giveUp = nowMicros() + 60e6;
  while (!state.done && nowMicros() < giveUp) {
    struct timeval wait = {0, 5000};  // returns as soon as something arrives
    c->mainloop(&wait);
    remote.mainloop();
  }
  const uint32_t n = static_cast<uint32_t>(state.latencies.size());
  if (write(1, &n, sizeof n) != sizeof n) return 3;
  const char* p = reinterpret_cast<const char*>(state.latencies.data());
  size_t left = n * sizeof(double);
  while (left > 0) {
    ssize_t w = write(1, p, left);
    if (w <= 0) return 3;
    p += w;
    left -= static_cast<size_t>(w);
  }
  return state.done ? 0 : 4;
}

// ---- server side ------------------------------------------------------------

struct Child {
  pid_t pid = -1;
  int out = -1;
  std::string data;
  bool finished = false;
};

int g_connected = 0;
int VRPN_CALLBACK onGotConnection(void*, vrpn_HANDLERPARAM) {
  ++g_connected;
  return 0;
}

void sleepUntil(const struct timespec& t) {
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
  }
}

void BM_Fanout(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int clients = static_cast<int>(state.range(1));
  const bool lob = state.range(2) != 0;
  const int reports = rate >= 1000 ? 2000 : 120;  // two seconds of reports either way

  for (auto _ : state) {
    vrpn_Connection* server = vrpn_create_server_connection("127.0.0.1:0");
    if (!server->doing_okay()) {
      state.SkipWithError("server could not listen");
      server->removeReference();
      return;
    }
    const std::string port = std::to_string(vrpn_server_listen_port(server));
    {
      vrpn_Tracker_Server tracker("Tracker0", server, 2);
      g_connected = 0;
      server->register_handler(server->register_message_type(vrpn_got_connection), onGotConnection, nullptr);
      const std::string name = std::string("Tracker0@") + (lob ? "" : "tcp://") + "127.0.0.1:" + port;

      std::vector<Child> children(static_cast<size_t>(clients));
      for (Child& ch : children) {
        int fds[2];
        if (pipe(fds) != 0) break;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        char* argv[] = {const_cast<char*>(g_self.c_str()), const_cast<char*>("--client"),
                        const_cast<char*>(name.c_str()), nullptr};
        if (posix_spawn(&ch.pid, g_self.c_str(), &fa, nullptr, argv, environ) != 0) ch.pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        ch.out = fds[0];
        fcntl(ch.out, F_SETFL, O_NONBLOCK);
        server->mainloop();
      }

      // Wait (bounded) until every client is connected, answering pings.
      const double setupDeadline = nowMicros() + 60e6;
      while (g_connected < clients && nowMicros() < setupDeadline) {
        tracker.mainloop();
        server->mainloop();
        vrpn_SleepMsecs(1);
      }
      for (int i = 0; i < 200; ++i) {  // let the descriptions settle on every link
        tracker.mainloop();
        server->mainloop();
        vrpn_SleepMsecs(1);
      }
      const int connected = g_connected;

      const vrpn_float64 pos[3] = {0.0, -0.25, 1.0}, quat[4] = {0, 0, 0, 1};
      struct timespec next;
      clock_gettime(CLOCK_MONOTONIC, &next);
      const long periodNs = 1000000000L / rate;
      const double cpu0 = processCpuMicros();
      for (int i = 0; i < reports; ++i) {
        next.tv_nsec += periodNs;
        while (next.tv_nsec >= 1000000000L) {
          next.tv_nsec -= 1000000000L;
          ++next.tv_sec;
        }
        sleepUntil(next);
        struct timeval stamp;
        vrpn_gettimeofday(&stamp, nullptr);
        tracker.report_pose(0, stamp, pos, quat);
        tracker.mainloop();
        server->mainloop();
      }
      const double cpu = processCpuMicros() - cpu0;

      // End marker (sensor 1), repeated a few times in case UDP loses one,
      // then collect every child's figures.
      std::vector<double> all;
      const double collectDeadline = nowMicros() + 30e6;
      int finished = 0, markers = 0;
      while (finished < clients && nowMicros() < collectDeadline) {
        if (markers < 50) {
          struct timeval stamp;
          vrpn_gettimeofday(&stamp, nullptr);
          tracker.report_pose(1, stamp, pos, quat,
                              markers % 2 ? vrpn_CONNECTION_RELIABLE : vrpn_CONNECTION_LOW_LATENCY);
          ++markers;
        }
        tracker.mainloop();
        server->mainloop();
        for (Child& ch : children) {
          if (ch.finished || ch.pid < 0) {
            continue;
          }
          char buf[65536];
          ssize_t n;
          while ((n = read(ch.out, buf, sizeof buf)) > 0) ch.data.append(buf, static_cast<size_t>(n));
          int status;
          if (waitpid(ch.pid, &status, WNOHANG) == ch.pid) {
            while ((n = read(ch.out, buf, sizeof buf)) > 0) ch.data.append(buf, static_cast<size_t>(n));
            ch.finished = true;
            ++finished;
          }
        }
        vrpn_SleepMsecs(2);
      }
      long received = 0;
      for (Child& ch : children) {
        if (ch.pid > 0 && !ch.finished) {
          kill(ch.pid, SIGKILL);
          waitpid(ch.pid, nullptr, 0);
        }
        if (ch.out >= 0) close(ch.out);
        if (ch.data.size() >= sizeof(uint32_t)) {
          uint32_t n;
          std::memcpy(&n, ch.data.data(), sizeof n);
          const size_t have = (ch.data.size() - sizeof n) / sizeof(double);
          const size_t take = std::min<size_t>(n, have);
          const double* v = reinterpret_cast<const double*>(ch.data.data() + sizeof n);
          all.insert(all.end(), v, v + take);
          received += static_cast<long>(take);
        }
      }
      std::sort(all.begin(), all.end());
      auto pct = [&](double p) { return all.empty() ? -1.0 : all[static_cast<size_t>(p * (all.size() - 1))]; };
      state.counters["clients"] = connected;
      state.counters["lat_med_us"] = pct(0.5);
      state.counters["lat_p99_us"] = pct(0.99);
      state.counters["lat_max_us"] = all.empty() ? -1.0 : all.back();
      state.counters["srv_cpu_us_per_report"] = cpu / reports;
      state.counters["delivered_pct"] = 100.0 * static_cast<double>(received) /
                                        (static_cast<double>(reports) * clients);
    }
    server->removeReference();
  }
}

}  // namespace

BENCHMARK(BM_Fanout)
    ->ArgNames({"rate_hz", "clients", "lob"})
    ->ArgsProduct({{1000, 60}, {1, 64, 256}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--client") == 0) return runClient(argv[2]);
  signal(SIGPIPE, SIG_IGN);
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  g_self = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv[0]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
