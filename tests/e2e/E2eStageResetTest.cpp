// The controller's own main loop on port 3883 (recording GUIManager, sim
// Wii Remote) while 64 raw clients load it: the reset of each stage, as the
// startup window's Reset buttons do it, and applyConfig. After each, VRPN
// clients (vrpn_Tracker_Remote over lob and TCP) receive reports again; the
// raw clients keep their links through every reset that keeps the
// connection.
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "app/TrackingSystem.h"
#include "config/TrackerConfig.h"
#include "e2e/E2eSupport.h"
#include "tests/support/RecordingDisplay.h"
#include "tests/support/RecordingGUI.h"
#include "vrpn_Tracker.h"
#include "vrpn_Tracker_Remote.h"

namespace {

// Counts reports that carry a new time stamp, i.e. a fresh Wii Remote
// sample (interval reports repeat the last stamp and go on without one).
struct FreshCount {
  int count = 0;
  struct timeval last {};
};

void VRPN_CALLBACK countReport(void* userdata, const vrpn_TRACKERCB info) {
  auto* f = static_cast<FreshCount*>(userdata);
  if (info.msg_time.tv_sec == f->last.tv_sec && info.msg_time.tv_usec == f->last.tv_usec) return;
  f->last = info.msg_time;
  ++f->count;
}

struct Step {
  const char* name;
  std::function<bool(TrackingSystem&)> run;  // false: the operation itself reported failure
  bool keepsConnection;
};

TEST(E2eStageReset, EveryStageResetAndApplyConfigUnderLoadLeaveClientsReceiving) {
  setenv("NODVANE_WIIMOTE", "sim", 1);
  setenv("NODVANE_SIM_PATH", "figure-eight", 1);
  setenv("NODVANE_SIM_ACCEL_NOISE", "2", 1);
  setenv("NODVANE_SIM_CONNECT_DELAY", "0.1", 1);
  RecordingGUI recorder;
  char dir[] = "/tmp/nodvane-e2e-reset-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(dir), 0);  // no default.nodvaneconfig renames Tracker0

  const std::vector<Step> steps = {
      {"reset of the local clients",
       [](TrackingSystem& t) {
         t.destroyClients();
         t.startTracker();
         return true;
       },
       true},
      {"reset of the head tracker",
       [](TrackingSystem& t) {
         t.destroyTracker();
         t.startTracker();
         return true;
       },
       true},
      {"reset of the Wii Remote",
       [](TrackingSystem& t) {
         t.destroyWiimote();
         t.startTracker();
         return true;
       },
       true},
      {"applyConfig", [](TrackingSystem& t) { return t.applyConfig(TrackerConfig(0.15f, "Tracker0")); }, true},
      {"reset of the server connection",
       [](TrackingSystem& t) {
         t.destroyAll();
         t.startTracker();
         return true;
       },
       false},
  };
  std::vector<std::string> problems;

  {
    TrackingSystem ts(recorder.factory());
    FreshCount lobFresh, tcpFresh;
    int& lobReports = lobFresh.count;
    int& tcpReports = tcpFresh.count;
    std::unique_ptr<vrpn_Tracker_Remote> lob, tcp;
    ClientSwarm swarm(2);
    for (int i = 0; i < 64; ++i) {
      RawVrpnClient::Options o;
      o.path = i % 2 ? RawVrpnClient::Path::Lob : RawVrpnClient::Path::Tcp;
      swarm.add(o);
    }
    std::atomic<bool> swarmDone{false};
    std::thread swarmThread;
    std::size_t step = 0;
    int lob0 = 0, tcp0 = 0;
    bool awaiting = true;     // waiting for the remotes to receive after the last step
    int64_t keptUntilUs = 0;  // when the last step that keeps the connection ran
    auto since = std::chrono::steady_clock::now();
    const auto deadline = since + std::chrono::seconds(90);

    recorder.onPoll = [&] {
      if (std::chrono::steady_clock::now() > deadline) {
        problems.push_back("time limit reached at step " + std::to_string(step));
        return false;
      }
      if (!lob) {
        if (!ts.isRunning()) {
          if (std::chrono::steady_clock::now() < since + std::chrono::seconds(20)) return true;
          problems.push_back("the chain did not come up (is port 3883 taken by another program?)");
          return false;
        }
        lob.reset(new vrpn_Tracker_Remote("Tracker0@127.0.0.1:3883"));
        tcp.reset(new vrpn_Tracker_Remote("Tracker0@tcp://127.0.0.1:3883"));
        lob->register_change_handler(&lobFresh, countReport);
        tcp->register_change_handler(&tcpFresh, countReport);
        swarmThread = std::thread([&] { swarm.runUntil([&] { return swarmDone.load(); }, 120); });
        since = std::chrono::steady_clock::now();
      }
      lob->mainloop();
      tcp->mainloop();
      if (awaiting) {
        if (lobReports - lob0 >= 20 && tcpReports - tcp0 >= 20 && ts.isRunning()) {
          awaiting = false;
        } else if (std::chrono::steady_clock::now() > since + std::chrono::seconds(15)) {
          problems.push_back(std::string("clients received nothing after ") +
                             (step == 0 ? "the start" : steps[step - 1].name) + " (lob " +
                             std::to_string(lobReports - lob0) + ", tcp " + std::to_string(tcpReports - tcp0) + ")");
          return false;
        }
        return true;
      }
      if (step == steps.size()) return false;
      if (steps[step].keepsConnection) keptUntilUs = ClientSwarm::nowUs();
      if (!steps[step].run(ts)) problems.push_back(std::string(steps[step].name) + " failed");
      ++step;
      lob0 = lobReports;
      tcp0 = tcpReports;
      awaiting = true;
      since = std::chrono::steady_clock::now();
      return true;
    };
    ts.run();
    swarmDone = true;
    if (swarmThread.joinable()) swarmThread.join();
    EXPECT_EQ(step, steps.size());
    // The raw clients were never dropped while the connection stayed: each
    // has reports stamped after the last such step.
    const ClientSwarm::Summary s = swarm.summarize(keptUntilUs, INT64_MAX);
    EXPECT_EQ(s.receiving, 64u) << "raw clients that lost their link in a reset that keeps the connection";
    lob.reset();
    tcp.reset();
  }
  for (const std::string& p : problems) ADD_FAILURE() << p;
  EXPECT_EQ(chdir(previous), 0);
  rmdir(dir);
}

}  // namespace
