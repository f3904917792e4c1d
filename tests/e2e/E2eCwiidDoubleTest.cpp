// The real program on the real Wii Remote path: `nodvane` with
// NODVANE_WIIMOTE=cwiid and the cwiid double in front of libcwiid
// (CwiidDoubleProgram.h), the simulated head behind the double's camera. The
// poses a VRPN client receives, a remote pulled and brought back, and what
// the program wrote to the remote after each connection.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/CwiidDoubleProgram.h"
#include "e2e/E2eSupport.h"
#include "wiimote/HeadSimulator.h"

namespace {

using namespace e2e;

// The error of one path's poses against the true pose, per axis (x, y, z in
// metres, roll in radians), over the distinct samples a client received.
struct PathErrors {
  std::vector<double> axis[4];
  std::size_t samples() const { return axis[0].size(); }
  static double mean(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return s / static_cast<double>(v.size());
  }
  static double deviation(const std::vector<double>& v) {
    const double m = mean(v);
    double s = 0;
    for (double x : v) s += (x - m) * (x - m);
    return std::sqrt(s / static_cast<double>(v.size() - 1));
  }
};

const std::vector<std::pair<std::string, std::string>> kStillScene = {
    {"NODVANE_SIM_PATH", "still"},       {"NODVANE_SIM_POSITION", "0.06,-0.04,0.9"},
    {"NODVANE_SIM_ROTATION", "0,0,7"},   {"NODVANE_SIM_NOISE", "0.4"},
    {"NODVANE_SIM_SEED", "17"},          {"NODVANE_SIM_ACCEL_NOISE", "1"},
    {"NODVANE_SIM_CONNECT_DELAY", "0.2"}};

WiiMoteTruth stillTruth() {
  HeadSimulator::Config c;
  c.path = HeadSimulator::Path::Still;
  c.position[0] = 0.06;
  c.position[1] = -0.04;
  c.position[2] = 0.9;
  c.rotationDeg[2] = 7;
  HeadSimulator sim(c);
  return sim.next().truth;
}

// Receives `seconds` of reports from the running program and measures each
// distinct sample's error against `truth`.
PathErrors measure(ProgramProcess& program, const WiiMoteTruth& truth, double seconds) {
  PathErrors e;
  ClientSwarm swarm(1);
  swarm.add(RawVrpnClient::Options{});
  if (!swarm.connectAll(30)) {
    ADD_FAILURE() << "no reports at the client\n" << program.stderrText();
    return e;
  }
  swarm.run(seconds);
  const double rollTrue = 2 * std::atan2(truth.orientation[2], truth.orientation[3]);
  int64_t last = -1;
  // The first half second of samples is left out: where a client's stream
  // begins depends on how soon it connected, and it may begin with the
  // tracker's starting pose (reported before the first sample) or with the
  // tilt correction still settling, which would weigh on one path only.
  int settling = 50;
  for (const RawVrpnClient::Report& r : swarm.clients()[0]->reports()) {
    if (r.stampUs == last) continue;  // an interval report repeats the last sample
    last = r.stampUs;
    if (settling > 0) {
      --settling;
      continue;
    }
    for (int k = 0; k < 3; ++k) e.axis[k].push_back(r.position[k] - truth.position[k]);
    e.axis[3].push_back(std::remainder(2 * std::atan2(r.quat[2], r.quat[3]) - rollTrue, 2 * M_PI));
  }
  return e;
}

// Through the double and the real cwiid backend, the poses are as close to
// the simulated head's true pose as through the simulator backend: per axis
// the mean error agrees within five standard errors of the difference of the
// two means, and the spread is no wider than five standard errors of the
// spreads allow. (A mirrored spot, a lost spot or a mixed-up calibration
// would move the mean by far more.)
TEST(E2eCwiidDouble, PosesMatchTheTruthAsCloselyAsThroughTheSimulator) {
  const WiiMoteTruth truth = stillTruth();
  const double seconds = longMode() ? 20 : 3;
  PathErrors paths[2];
  for (int p = 0; p < 2; ++p) {
    SCOPED_TRACE(p == 0 ? "--wiimote sim" : "--wiimote cwiid with the double");
    if (p == 0) {
      ProgramProcess program;
      ProgramProcess::Options o;
      o.env = kStillScene;  // exactly the scene the double gets
      std::string error;
      ASSERT_TRUE(program.start(o, &error)) << error;
      // Before its first sample the tracker reports its starting pose.
      ASSERT_TRUE(program.waitFor("Wii Remote Status: Connected", 10)) << program.stderrText();
      paths[p] = measure(program, truth, seconds);
      EXPECT_EQ(program.stop(), 0) << program.stderrText();
    } else {
      CwiidDoubleProgram run;
      std::string error;
      ASSERT_TRUE(run.start("0 present\n", kStillScene, 0.1, &error)) << error;
      ASSERT_TRUE(run.program.waitFor("Wii Remote Status: Connected", 10)) << run.program.stderrText();
      paths[p] = measure(run.program, truth, seconds);
      EXPECT_EQ(run.program.count("vrpn_WiiMote: Wii Remote 1 connected (cwiid)"), 1) << run.program.stderrText();
      EXPECT_EQ(run.program.stop(), 0) << run.program.stderrText();
    }
    ASSERT_GE(paths[p].samples(), static_cast<std::size_t>(seconds * 50)) << "about 100 samples a second";
  }
  const char* names[4] = {"x (m)", "y (m)", "z (m)", "roll (rad)"};
  for (int k = 0; k < 4; ++k) {
    const std::vector<double>& sim = paths[0].axis[k];
    const std::vector<double>& cwiid = paths[1].axis[k];
    const double ms = PathErrors::mean(sim), mc = PathErrors::mean(cwiid);
    const double ss = PathErrors::deviation(sim), sc = PathErrors::deviation(cwiid);
    const double ns = static_cast<double>(sim.size()), nc = static_cast<double>(cwiid.size());
    std::printf("%-10s sim mean %+.6f sd %.6f (%zu)   cwiid mean %+.6f sd %.6f (%zu)\n", names[k], ms, ss, sim.size(),
                mc, sc, cwiid.size());
    EXPECT_LE(std::fabs(mc - ms), 5 * std::sqrt(ss * ss / ns + sc * sc / nc) + 1e-9) << names[k];
    EXPECT_LE(sc, ss * std::exp(5 * std::sqrt(0.5 / ns + 0.5 / nc)) + 1e-9) << names[k];
  }
}

// Lines of `log` that come after each "open ... ok" line, one list per
// connection.
std::vector<std::vector<std::string>> connections(const std::string& log) {
  std::vector<std::vector<std::string>> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("open ", 0) == 0 && line.size() > 3 && line.compare(line.size() - 3, 3, " ok") == 0)
      out.emplace_back();
    else if (!out.empty())
      out.back().push_back(line);
  }
  return out;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The remote is pulled (its link drops) and brought back: the status goes to
// "Trying to connect..." and back to "Connected", the client's stream of
// fresh samples resumes by itself, and after each connection the program
// lit LED 1, read the calibration and set the report mode status + buttons +
// accelerometer + IR.
TEST(E2eCwiidDouble, APulledRemoteIsFoundAgainAndTheStreamResumes) {
  CwiidDoubleProgram run;
  std::string error;
  // The double's clock starts at the program's first cwiid call; 6 s leave
  // room for a slow start before the client must be receiving.
  ASSERT_TRUE(run.start("0 present\n6 disconnect\n7 present\n", kStillScene, 0.1, &error)) << error;
  ProgramProcess& program = run.program;
  ASSERT_TRUE(program.waitFor("Wii Remote Status: Connected", 10)) << program.stderrText();
  ClientSwarm swarm(1);
  swarm.add(RawVrpnClient::Options{});
  ASSERT_TRUE(swarm.connectAll(20)) << program.stderrText();
  ASSERT_EQ(program.count("Wii Remote Status: Trying to connect..."), 0)
      << "the remote went before the client received; the start took over 6 s\n"
      << program.stderrText();

  int64_t pulledUs = 0, backUs = 0;
  const bool cycled = swarm.runUntil(
      [&] {
        if (!pulledUs && program.count("Wii Remote Status: Trying to connect...") > 0) pulledUs = ClientSwarm::nowUs();
        if (pulledUs && !backUs && program.count("Wii Remote Status: Connected") >= 2) backUs = ClientSwarm::nowUs();
        return backUs && ClientSwarm::nowUs() - backUs > 1000000;
      },
      20);
  ASSERT_TRUE(cycled) << program.stderrText();
  const std::string text = program.stderrText();
  const std::size_t lost = text.find("vrpn_WiiMote: Wii Remote 1 disconnected (cwiid); searching for it again");
  const std::size_t trying = text.find("Wii Remote Status: Trying to connect...");
  const std::size_t again = text.find("Wii Remote Status: Connected", trying);
  EXPECT_NE(lost, std::string::npos) << text;
  ASSERT_NE(trying, std::string::npos);
  EXPECT_NE(again, std::string::npos) << "Connected after Trying to connect...\n" << text;
  EXPECT_EQ(program.count("vrpn_WiiMote: Wii Remote 1 connected (cwiid)"), 2) << text;

  // Fresh samples before the remote went, and again after it came back.
  const RawVrpnClient& client = *swarm.clients()[0];
  EXPECT_EQ(client.state(), RawVrpnClient::State::Running) << "the client stayed connected";
  std::size_t before = 0, after = 0;
  int64_t last = -1, lastBeforeUs = 0;
  for (const RawVrpnClient::Report& r : client.reports()) {
    if (r.stampUs == last) continue;
    last = r.stampUs;
    if (r.kernelUs < pulledUs) {
      ++before;
      lastBeforeUs = r.kernelUs;
    }
    if (r.stampUs > backUs - 200000 && r.kernelUs > backUs) ++after;  // sampled after the new connection
  }
  EXPECT_GT(before, 10u);
  EXPECT_GT(after, 30u) << "about 100 fresh samples in the second after the remote came back";
  // The disconnect message itself ends the connection, not the 5 s of
  // silence that would follow it.
  EXPECT_LT(pulledUs - lastBeforeUs, 3000000) << "from the last sample to \"Trying to connect...\"";

  EXPECT_EQ(program.stop(), 0) << program.stderrText();
  const std::string log = run.log();
  const std::vector<std::vector<std::string>> each = connections(log);
  ASSERT_EQ(each.size(), 2u) << log;
  for (const std::vector<std::string>& lines : each) {
    EXPECT_TRUE(contains(lines, "led 0x01")) << log;
    EXPECT_TRUE(contains(lines, "acc_cal")) << log;
    EXPECT_TRUE(contains(lines, "rpt_mode 0x0f")) << log;
  }
  EXPECT_TRUE(contains(each[0], "disconnect sent")) << log;
  EXPECT_NE(log.find("fail No wiimotes found"), std::string::npos) << "searched while it was away\n" << log;
  EXPECT_EQ(each[1].back(), "close") << log;
}

}  // namespace
