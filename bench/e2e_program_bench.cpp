// The real `nodvane` program under load, measured from outside: it is
// started headless with the simulated Wii Remote (100 samples per second,
// each stamped with the time of day at which the simulator hands it to the
// device: NODVANE_SIM_STAMPS=queued), raw-socket VRPN clients on 127.0.0.1
// receive its tracker reports, and each scenario prints one Markdown table
// row (bench/run-all.sh collects them):
//
//   latency --path tcp|lob --clients N   arrival (kernel receive time) minus
//                                        the report's time stamp; lost reports;
//                                        the program's CPU share meanwhile
//   layer --path tcp|lob --clients N     the same for the VRPN layer alone
//                                        sending the same messages
//                                        (bench_layer_server: the stamp is
//                                        taken right before the send)
//   idle --motion still|moving           CPU share and thread switches with
//                                        no client
//   schedule --motion still|moving       intervals between reports at one client
//   stalled --clients N                  N TCP clients' latency while one more
//                                        client has stopped reading
//
// --seconds S sets the measured time (default 10); --cpu C starts the
// program with --cpu C (latency and idle; its rows say "one CPU").
// --wiimote cwiid (latency and idle) runs the program's real Wii Remote path
// against the test double of the cwiid library (LD_PRELOAD of
// tests/support/cwiid_double, a remote that is there from the start and
// reports 100 times a second, its camera seeing the same simulated head);
// the double stamps each report with the time of day at which it hands it
// to the program, as NODVANE_SIM_STAMPS=queued does for the simulator.
// --windowed yes (idle) runs the program with its windows (DISPLAY must name a
// display; run-all.sh starts an Xvfb for it); --tab camera then shows the
// main window's Camera tab before measuring (clicked with xdotool once the
// startup window has closed). Port 3883 must be free.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/harness/ClientSwarm.h"
#include "e2e/harness/ProgramProcess.h"

namespace {

struct Args {
  std::string scenario;
  std::string path = "tcp";
  std::string motion = "moving";
  int clients = 1;
  double seconds = 10;
  std::string cpu;  // the program's --cpu; empty: not given
  std::string wiimote = "sim";
  bool windowed = false;
  std::string tab = "status";  // windowed: the main window's tab shown
};

// The script of the cwiid double for the program's runs: a remote present
// from the start. A temporary file, removed with the object.
class DoubleScript {
 public:
  DoubleScript() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/nodvane-bench-cwiid-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    const int fd = mkstemp(buf.data());
    if (fd < 0) return;
    const char text[] = "0 present\n";
    const bool written = write(fd, text, sizeof text - 1) == static_cast<ssize_t>(sizeof text - 1);
    close(fd);
    d_path = buf.data();
    if (!written) {
      unlink(d_path.c_str());
      d_path.clear();
    }
  }
  ~DoubleScript() {
    if (!d_path.empty()) unlink(d_path.c_str());
  }
  DoubleScript(const DoubleScript&) = delete;
  DoubleScript& operator=(const DoubleScript&) = delete;
  const std::string& path() const { return d_path; }

 private:
  std::string d_path;
};

int usage() {
  std::fprintf(stderr,
               "usage: bench_e2e_program latency --path tcp|lob --clients N [--cpu C] [--wiimote sim|cwiid] "
               "[--seconds S]\n"
               "       bench_e2e_program layer --path tcp|lob --clients N [--seconds S]\n"
               "       bench_e2e_program idle [--motion still|moving] [--cpu C] [--wiimote sim|cwiid] [--windowed "
               "yes [--tab status|camera]] [--seconds S]\n"
               "       bench_e2e_program schedule --motion still|moving [--seconds S]\n"
               "       bench_e2e_program stalled --clients N [--seconds S]\n");
  return 2;
}

// Every sample differs from the last (accelerometer noise), so each one
// makes an analog report and a data-driven tracker report.
ProgramProcess::Options programOptions(const std::string& motion) {
  ProgramProcess::Options o;
  if (motion == "still") {
    o.env = {{"NODVANE_SIM_PATH", "still"}, {"NODVANE_SIM_CONNECT_DELAY", "0.2"}};
  } else {
    o.env = {{"NODVANE_SIM_PATH", "figure-eight"},
             {"NODVANE_SIM_ACCEL_NOISE", "2"},
             {"NODVANE_SIM_CONNECT_DELAY", "0.2"},
             {"NODVANE_SIM_STAMPS", "queued"}};
  }
  return o;
}

int threadsFor(int clients) {
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  int t = clients >= 128 ? 4 : 2;
  if (cores > 0 && t > cores / 2) t = static_cast<int>(cores / 2 > 0 ? cores / 2 : 1);
  return t;
}

bool startProgram(ProgramProcess& program, const std::string& motion, bool layerOnly = false,
                  const std::string& cpu = "", const Args* paths = nullptr, const DoubleScript* script = nullptr) {
  std::string error;
  ProgramProcess::Options options = programOptions(motion);
  if (layerOnly) options.binary = std::string(NODVANE_BINARY_DIR) + "/bench/bench_layer_server";
  if (!cpu.empty()) options.arguments = {"--cpu", cpu};
  if (paths && paths->wiimote == "cwiid") {
    if (!script || script->path().empty()) {
      std::fprintf(stderr, "bench_e2e_program: cannot write the cwiid double's script\n");
      return false;
    }
    options.env.push_back({"NODVANE_WIIMOTE", "cwiid"});
    options.env.push_back({"LD_PRELOAD", NODVANE_CWIID_DOUBLE_PATH});
    options.env.push_back({"NODVANE_CWIID_DOUBLE", script->path()});
  }
  if (paths && paths->windowed) {
    options.env.push_back({"NODVANE_HEADLESS", "0"});
    // The windowed program writes no "Tracker started".
    options.readyText = "Wii Remote 1 connected";
  }
  if (!program.start(options, &error)) {
    std::fprintf(stderr, "bench_e2e_program: %s\n", error.c_str());
    return false;
  }
  return true;
}

double cpuPercent(double cpu0, double cpu1, int64_t t0, int64_t t1) {
  return 100.0 * (cpu1 - cpu0) / (static_cast<double>(t1 - t0) / 1e6);
}

// What a row says about the program's set-up beyond the default.
std::string variant(const Args& a) {
  std::string v;
  if (!a.cpu.empty()) v += ", one CPU";
  if (a.wiimote == "cwiid") v += ", cwiid double";
  if (a.windowed) v += a.tab == "camera" ? ", windowed, Camera tab shown" : ", windowed";
  return v;
}

int latency(const Args& a, bool layerOnly) {
  ProgramProcess program;
  DoubleScript script;
  if (!startProgram(program, "moving", layerOnly, a.cpu, &a, &script)) return 1;
  ClientSwarm swarm(threadsFor(a.clients));
  RawVrpnClient::Options o;
  o.path = a.path == "lob" ? RawVrpnClient::Path::Lob : RawVrpnClient::Path::Tcp;
  for (int i = 0; i < a.clients; ++i) swarm.add(o);
  if (!swarm.connectAll(60)) {
    std::fprintf(stderr, "bench_e2e_program: only %zu of %d clients receive reports\n", swarm.receivingCount(),
                 a.clients);
    return 1;
  }
  swarm.run(1.0);  // settle
  const int64_t t0 = ClientSwarm::nowUs();
  const double cpu0 = program.cpuSeconds();
  swarm.run(a.seconds);
  const double cpu1 = program.cpuSeconds();
  const int64_t t1 = ClientSwarm::nowUs();
  // Stamps near the end may still be on their way to some clients.
  const ClientSwarm::Summary s = swarm.summarize(t0, t1 - 200000);
  const double expected = static_cast<double>(t1 - 200000 - t0) / 10000.0;
  std::printf(
      "| %s %s%s | %d | %.3f | %.3f | %.3f | %zu | %.1f | %zu reports/client, %.0f%% of samples reported, read p99 "
      "%.3f ms |\n",
      layerOnly ? "layer fan-out" : "latency", a.path.c_str(), variant(a).c_str(), a.clients, s.medianMs,
      s.p99Ms, s.maxMs, s.lost, cpuPercent(cpu0, cpu1, t0, t1), s.distinctStamps,
      100.0 * static_cast<double>(s.distinctStamps) / expected, s.readP99Ms);
  const int status = program.stop();
  if (status != 0) std::fprintf(stderr, "bench_e2e_program: the program ended with status %d\n", status);
  return status == 0 ? 0 : 1;
}

// The threads' context switches and CPU time between two looks at them:
// threads that began meanwhile count from zero, threads that ended are left
// out (the idle program starts and ends none).
struct ThreadDelta {
  long long switches = 0;
  long long cpuNs = 0;
  // Each thread's switches in the window, by name, the main thread first.
  std::vector<std::pair<std::string, long long>> perThread;
};

ThreadDelta delta(const std::vector<ProgramProcess::ThreadUse>& before,
                  const std::vector<ProgramProcess::ThreadUse>& after) {
  ThreadDelta d;
  for (const ProgramProcess::ThreadUse& t : after) {
    long long switches = t.switches, cpu = t.cpuNs;
    for (const ProgramProcess::ThreadUse& b : before) {
      if (b.tid == t.tid) {
        switches -= b.switches;
        cpu -= b.cpuNs;
      }
    }
    d.switches += switches;
    d.cpuNs += cpu;
    d.perThread.push_back({t.name, switches});
  }
  return d;
}

// "nodvane 160/s, nodvane 100/s, ..." for the threads of a delta.
std::string perThreadRates(const ThreadDelta& d, double window) {
  std::string text;
  for (const auto& [name, switches] : d.perThread) {
    char one[96];
    std::snprintf(one, sizeof one, "%s%s %.0f/s", text.empty() ? "" : ", ", name.c_str(),
                  static_cast<double>(switches) / window);
    text += one;
  }
  return text;
}

// Shows the main window's Camera tab: waits (at most 20 s) until the startup
// window, which covers the tabs, has closed, then clicks the tab's label.
bool showCameraTab() {
  for (int i = 0; i < 200; ++i) {
    if (std::system("xdotool search --onlyvisible --name '^Starting Tracking System' >/dev/null 2>&1") != 0) break;
    usleep(100000);
  }
  return std::system("xdotool search --onlyvisible --name '^Nodvane$' mousemove --window %1 212 40 click 1") == 0;
}

int idle(const Args& a) {
  ProgramProcess program;
  DoubleScript script;
  if (!startProgram(program, a.motion, false, a.cpu, &a, &script)) return 1;
  if (a.windowed && a.tab == "camera" && !showCameraTab()) {
    std::fprintf(stderr, "bench_e2e_program: cannot show the Camera tab (xdotool)\n");
    program.stop();
    return 1;
  }
  usleep(1000000);
  const int64_t t0 = ClientSwarm::nowUs();
  const double cpu0 = program.cpuSeconds();
  const std::vector<ProgramProcess::ThreadUse> threads0 = program.threads();
  usleep(static_cast<useconds_t>(a.seconds * 1e6));
  const std::vector<ProgramProcess::ThreadUse> threads1 = program.threads();
  const double cpu1 = program.cpuSeconds();
  const int64_t t1 = ClientSwarm::nowUs();
  const double window = static_cast<double>(t1 - t0) / 1e6;
  const ThreadDelta d = delta(threads0, threads1);
  std::printf(
      "| idle (no client, %s head%s) | 0 | | | | | %.2f | %.0f thread switches/s (%s), %.2f %% by the clock ticks "
      "|\n",
      a.motion.c_str(), variant(a).c_str(), 100.0 * static_cast<double>(d.cpuNs) / 1e9 / window,
      static_cast<double>(d.switches) / window, perThreadRates(d, window).c_str(), cpuPercent(cpu0, cpu1, t0, t1));
  return program.stop() == 0 ? 0 : 1;
}

int schedule(const Args& a) {
  ProgramProcess program;
  if (!startProgram(program, a.motion)) return 1;
  ClientSwarm swarm(1);
  RawVrpnClient::Options o;
  RawVrpnClient& c = swarm.add(o);
  if (!swarm.connectAll(20)) return 1;
  swarm.run(1.0);
  const std::size_t from = c.reports().size();
  swarm.run(a.seconds);
  const auto& r = c.reports();
  std::vector<double> intervals;
  std::size_t fresh = 0;
  for (std::size_t i = from + 1; i < r.size(); ++i) {
    intervals.push_back(static_cast<double>(r[i].kernelUs - r[i - 1].kernelUs) / 1000.0);
    if (r[i].stampUs != r[i - 1].stampUs) ++fresh;
  }
  const double rate = static_cast<double>(intervals.size()) / a.seconds;
  std::vector<double> copy = intervals;
  const double med = ClientSwarm::percentile(copy, 50);
  const double p1 = ClientSwarm::percentile(copy, 1);
  const double p99 = ClientSwarm::percentile(copy, 99);
  std::printf(
      "| schedule %s (interval between reports) | 1 | %.3f | %.3f | %.3f | | | %.1f reports/s, min %.3f ms, p1 %.3f "
      "ms, %.0f%% with a new stamp |\n",
      a.motion.c_str(), med, p99, copy.empty() ? 0.0 : copy.back(), rate, copy.empty() ? 0.0 : copy.front(), p1,
      intervals.empty() ? 0.0 : 100.0 * static_cast<double>(fresh) / static_cast<double>(intervals.size()));
  return program.stop() == 0 ? 0 : 1;
}

int stalled(const Args& a) {
  ProgramProcess program;
  if (!startProgram(program, "moving")) return 1;
  ClientSwarm swarm(threadsFor(a.clients));
  RawVrpnClient::Options o;
  std::vector<std::size_t> readers;
  for (int i = 0; i < a.clients; ++i) {
    swarm.add(o);
    readers.push_back(static_cast<std::size_t>(i));
  }
  RawVrpnClient::Options s = o;
  s.stallAfterConnect = true;
  s.tcpReceiveBuffer = 4096;
  swarm.add(s);
  if (!swarm.connectAll(60)) return 1;
  const int64_t t0 = ClientSwarm::nowUs();
  // Until the stalled client is dropped (its buffer full), at most 120 s.
  const int drops0 = program.count("dropped connection");
  const bool dropped = swarm.runUntil([&] { return program.count("dropped connection") > drops0; }, 120);
  const int64_t t1 = ClientSwarm::nowUs();
  const ClientSwarm::Summary sum = swarm.summarize(t0, t1 - 200000, readers);
  std::printf(
      "| latency tcp, 1 more client stalled until dropped (%s after %.1f s) | %d | %.3f | %.3f | %.3f | %zu | | max "
      "gap %.1f ms |\n",
      dropped ? "dropped" : "NOT dropped", static_cast<double>(t1 - t0) / 1e6, a.clients, sum.medianMs, sum.p99Ms,
      sum.maxMs, sum.lost, sum.maxGapMs);
  return program.stop() == 0 && dropped ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  Args a;
  a.scenario = argv[1];
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--path")
      a.path = v;
    else if (k == "--clients")
      a.clients = std::atoi(v.c_str());
    else if (k == "--seconds")
      a.seconds = std::atof(v.c_str());
    else if (k == "--motion")
      a.motion = v;
    else if (k == "--cpu")
      a.cpu = v;
    else if (k == "--wiimote")
      a.wiimote = v;
    else if (k == "--windowed")
      a.windowed = v == "yes";
    else if (k == "--tab")
      a.tab = v;
    else
      return usage();
  }
  if (a.clients < 1 || a.clients > 256 || a.seconds <= 0 || a.seconds > 600) return usage();
  if (a.wiimote != "sim" && a.wiimote != "cwiid") return usage();
  if (a.tab != "status" && (a.tab != "camera" || !a.windowed)) return usage();
  if (a.scenario == "latency") return latency(a, false);
  if (a.scenario == "layer") return latency(a, true);
  if (a.scenario == "idle") return idle(a);
  if (a.scenario == "schedule") return schedule(a);
  if (a.scenario == "stalled") return stalled(a);
  return usage();
}
