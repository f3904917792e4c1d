// The VRPN layer alone, sending what the program sends: a server on port
// 3883 (all interfaces) with the devices "WiiMote0" (96 analog channels) and
// "Tracker0", which every 10 ms stamps the time of day, reports all 96
// channels changed and one pose with that stamp, and runs the connection's
// mainloop at once. Between reports it waits in the connection's mainloop
// (with a time-out up to the next report), so that clients are accepted and
// answered meanwhile. bench_e2e_program's "layer" scenario runs it through
// the e2e harness (tests/e2e/harness/ProgramProcess.h), beside the program,
// so that the table shows what the program adds to its own layer.
//
// Prints "Tracker started" on standard error once it serves, and ends on
// SIGTERM or SIGINT with status 0.
#include <signal.h>
#include <time.h>

#include <cstdio>

#include "vrpn_Analog.h"
#include "vrpn_Connection.h"
#include "vrpn_Tracker.h"

namespace {

volatile sig_atomic_t stopRequested = 0;

void onSignal(int) { stopRequested = 1; }

long long monotonicMicros() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

}  // namespace

int main() {
  struct sigaction action = {};
  action.sa_handler = onSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  vrpn_Connection* connection = vrpn_create_server_connection(":3883");
  if (!connection->doing_okay()) return 1;  // the layer said why
  int status = 0;
  {
    vrpn_Analog_Server analog("WiiMote0", connection, 96);
    vrpn_Tracker_Server tracker("Tracker0", connection, 1);
    std::fprintf(stderr, "Tracker started\n");
    std::fflush(stderr);

    const long long period = 10000;
    long long next = monotonicMicros() + period;
    vrpn_float64 pos[3] = {0.0, -0.05, 1.0};
    const vrpn_float64 quat[4] = {0, 0, 0, 1};
    long long count = 0;
    while (!stopRequested) {
      const long long now = monotonicMicros();
      if (now < next) {
        struct timeval wait = {0, static_cast<suseconds_t>(next - now)};
        connection->mainloop(&wait);
        continue;
      }
      next += period;
      if (next < now) next = now + period;  // fell behind: do not report in a burst
      ++count;
      struct timeval stamp;
      vrpn_gettimeofday(&stamp, nullptr);
      vrpn_float64* channels = analog.channels();
      for (int i = 0; i < 96; ++i) channels[i] = static_cast<double>((count + i) % 1000);
      analog.report(vrpn_CONNECTION_LOW_LATENCY, stamp);
      pos[0] = 0.001 * static_cast<double>(count % 100);
      tracker.report_pose(0, stamp, pos, quat);
      analog.mainloop();
      tracker.mainloop();
      if (connection->mainloop() != 0) status = 1;
    }
  }
  connection->removeReference();
  return status;
}
