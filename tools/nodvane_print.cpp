// nodvane-print: prints (or records) the tracker and analog reports of VRPN
// devices. See PrintOptions::usage().
#include <chrono>
#include <csignal>
#include <cstdio>
#include <set>
#include <string>

#include "base/Diagnostics.h"
#include "base/NodvaneVersion.h"
#include "tools/HostLookup.h"
#include "tools/PrintOptions.h"
#include "tools/PrintSession.h"
#include "vrpn_Shared.h"

namespace {

// A volatile sig_atomic_t is what a signal handler may portably write, so the handler only sets it
// and the main loop does the stopping.
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
  PrintOptions options;
  std::string error;
  if (!PrintOptions::parse(argc, argv, options, error)) {
    nodvane::writeDiagnosticLine("nodvane-print: " + error + "; see nodvane-print --help");
    return 2;
  }
  if (options.help) {
    std::fputs(PrintOptions::usage().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    // As nodvane --version: the program and its version, then the VRPN
    // layer's version and the cookie it sends.
    std::printf("nodvane-print %s\nVRPN layer: %s, cookie \"%s\"\n", NODVANE_VERSION, vrpn_version_string(),
                vrpn_MAGIC);
    return 0;
  }
  // A host that cannot be resolved never will be while the program runs.
  std::set<std::string> resolved;
  for (const std::string& device : options.devices) {
    const std::string host = HostLookup::hostOf(device);
    if (!resolved.insert(host).second) continue;
    if (!HostLookup::resolve(host, error)) {
      nodvane::writeDiagnosticLinef("nodvane-print: cannot resolve the host \"%s\" of %s: %s; check the name",
                                    host.c_str(), device.c_str(), error.c_str());
      return 2;
    }
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // one whole line at a time for readers on a pipe
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);

  PrintSession session(options, stdout);
  if (!session.openCsv(error)) {
    nodvane::writeDiagnosticLine("nodvane-print: " + error);
    return 3;
  }

  const PrintSession::Clock::time_point start = PrintSession::Clock::now();
  const bool mayGiveUp = options.maxReports > 0 && options.maxSeconds <= 0;
  bool gaveUp = false;
  while (!g_stop && !session.limitReached()) {
    session.turn();
    const PrintSession::Clock::time_point now = PrintSession::Clock::now();
    if (options.maxSeconds > 0 && std::chrono::duration<double>(now - start).count() >= options.maxSeconds) break;
    if (mayGiveUp && now - session.lastReport() >= std::chrono::seconds(PrintOptions::giveUpSeconds)) {
      gaveUp = true;
      break;
    }
    vrpn_SleepMsecs(1);
  }
  std::fflush(stdout);
  if (gaveUp) {
    nodvane::writeDiagnosticLinef(
        "nodvane-print: no report for %d s: gave up after %ld of %ld (-t SECONDS sets how long to wait)",
        PrintOptions::giveUpSeconds, session.reports(), options.maxReports);
    return 1;
  }
  if (session.reports() == 0) {
    nodvane::writeDiagnosticLine("nodvane-print: no reports received");
    return 1;
  }
  return 0;
}
