// nodvane-print: prints (or records) the tracker and analog reports of VRPN
// devices. See PrintOptions::usage().
#include <csignal>
#include <cstdio>

#include "PrintOptions.h"
#include "PrintSession.h"
#include "vrpn_Shared.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
  PrintOptions options;
  const std::string problem = PrintOptions::parse(argc, argv, &options);
  if (!problem.empty()) {
    std::fprintf(stderr, "nodvane-print: %s\n\n%s", problem.c_str(), PrintOptions::usage());
    return 2;
  }
  if (options.help) {
    std::fputs(PrintOptions::usage(), stdout);
    return 0;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // one whole line at a time for readers on a pipe
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);

  PrintSession session(options, stdout, stderr);
  if (!session.openCsv()) return 3;

  struct timeval start;
  vrpn_gettimeofday(&start, NULL);
  while (!g_stop && !session.limitReached()) {
    session.turn();
    if (options.maxSeconds > 0) {
      struct timeval now;
      vrpn_gettimeofday(&now, NULL);
      if (vrpn_TimevalDurationSeconds(now, start) >= options.maxSeconds) break;
    }
    vrpn_SleepMsecs(1);
  }
  std::fflush(stdout);
  if (session.reports() == 0) {
    std::fprintf(stderr, "nodvane-print: no reports received\n");
    return 1;
  }
  return 0;
}
