// The simulated Wii Remote drops out and comes back many times while
// clients are connected: the program's connection status follows, the
// tracker keeps reporting through every gap, fresh samples resume after each
// return, and nothing leaks.
#include "e2e/E2eSupport.h"

namespace {

using namespace e2e;

TEST(E2eWiimoteDropout, TrackerKeepsReportingAndStatusFollowsTheRemote) {
  ProgramProcess program;
  // Connected for 0.4 s, away for 0.3 s, over and over.
  ASSERT_TRUE(startProgram(program, {{"NODVANE_SIM_DROPOUT", "0.4,0.3"}}));
  ClientSwarm swarm(1);
  addTcpAndLobProbes(swarm);
  ASSERT_TRUE(swarm.connectAll(20)) << program.stderrText();
  const int fds0 = program.openFds();
  const int away0 = program.count("Wii Remote Status: Trying to connect...");
  const int back0 = program.count("Wii Remote Status: Connected");
  const int64_t t0 = ClientSwarm::nowUs();
  const double seconds = longMode() ? 120 : 5;
  swarm.run(seconds);
  const int64_t t1 = ClientSwarm::nowUs() - 300000;

  // About one cycle per 0.7 s; the status lines follow the device.
  const int cycles = static_cast<int>(seconds / 0.7);
  EXPECT_GE(program.count("Wii Remote Status: Trying to connect...") - away0, cycles - 2) << program.stderrText();
  EXPECT_GE(program.count("Wii Remote Status: Connected") - back0, cycles - 2);
  EXPECT_GE(program.count("vrpn_WiiMote: Wii Remote 1 disconnected"), cycles - 2);

  for (std::size_t i = 0; i < swarm.clients().size(); ++i) {
    SCOPED_TRACE(i == 0 ? "TCP client" : "lob client");
    const auto& reports = swarm.clients()[i]->reports();
    // Interval reports (1/60 s) go on while the remote is away.
    const ClientSwarm::Summary s = swarm.summarize(t0, INT64_MAX, {i});
    EXPECT_LT(s.maxGapMs, 250.0);
    // Fresh time stamps (new samples) come in every second: none is longer
    // than 0.3 s away.
    int64_t lastFresh = t0, lastStamp = 0, worst = 0;
    for (const RawVrpnClient::Report& r : reports) {
      if (r.kernelUs < t0 || r.kernelUs > t1) continue;
      if (r.stampUs != lastStamp) {
        worst = std::max(worst, r.kernelUs - lastFresh);
        lastFresh = r.kernelUs;
        lastStamp = r.stampUs;
      }
    }
    worst = std::max(worst, t1 - lastFresh);
    EXPECT_LT(worst, 700000) << "longest time without a new sample: " << worst << " us";
  }
  for (auto& c : swarm.clients()) EXPECT_EQ(c->state(), RawVrpnClient::State::Running);
  EXPECT_EQ(program.openFds(), fds0);
  EXPECT_EQ(program.stop(), 0) << program.stderrText().substr(0, 4000);
}

}  // namespace
