// The real program's opentrack output and smoothing (nodvane --opentrack,
// --smooth): the datagrams a receiver of ours gets carry the simulated head's
// pose on opentrack's axes, a target that refuses them does not slow the
// VRPN stream and is reported once, and smoothing quiets both outputs.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/E2eSupport.h"

namespace {

// One datagram of opentrack's UDP input as its documentation lays it out:
// six little-endian IEEE-754 doubles, x, y, z (cm), yaw, pitch, roll (deg).
// Decoded here byte by byte, independently of the program's encoder.
struct Datagram {
  double value[6];
  double x() const { return value[0]; }
  double y() const { return value[1]; }
  double z() const { return value[2]; }
  double yaw() const { return value[3]; }
  double pitch() const { return value[4]; }
  double roll() const { return value[5]; }
};

// A UDP socket of ours on 127.0.0.1 (a port the system picks) standing in
// for opentrack.
struct Receiver {
  int fd = e2e::bindUdp("127.0.0.1", 0);
  uint16_t port = fd >= 0 ? e2e::localPort(fd) : 0;
  std::vector<Datagram> received;
  std::size_t wrongSize = 0;
  ~Receiver() {
    if (fd >= 0) close(fd);
  }
  // Takes what has arrived, without waiting.
  void drain() {
    unsigned char bytes[128];
    for (;;) {
      const ssize_t n = recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
      if (n < 0) return;
      if (n != 48) {
        ++wrongSize;
        continue;
      }
      Datagram d;
      for (int i = 0; i < 6; ++i) {
        uint64_t bits = 0;
        for (int b = 7; b >= 0; --b) bits = bits << 8 | bytes[8 * i + b];
        std::memcpy(&d.value[i], &bits, sizeof bits);
      }
      received.push_back(d);
    }
  }
  // Waits up to `seconds` until `count` datagrams have arrived.
  bool waitFor(std::size_t count, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (received.size() < count && std::chrono::steady_clock::now() < until) {
      e2e::readableWithin(fd, 0.1);
      drain();
    }
    return received.size() >= count;
  }
};

template <typename Value>
double standardDeviation(const std::vector<Value>& values, double (*of)(const Value&)) {
  double sum = 0, squares = 0;
  for (const Value& v : values) sum += of(v);
  const double mean = sum / static_cast<double>(values.size());
  for (const Value& v : values) squares += (of(v) - mean) * (of(v) - mean);
  return std::sqrt(squares / static_cast<double>(values.size()));
}

// A still head at a place and roll of its own, to the user's right of the
// camera's axis, above it and 0.9 m away, rolled 8 degrees to the right:
// each datagram says so on opentrack's axes (README.md, "opentrack
// output"). PORT alone sends to 127.0.0.1.
TEST(E2eOpentrack, DatagramsCarryTheSimulatedHeadsPoseOnOpentracksAxes) {
  Receiver opentrack;
  ASSERT_GT(opentrack.port, 0);
  ProgramProcess program;
  ASSERT_TRUE(e2e::startProgram(
      program,
      {{"NODVANE_SIM_PATH", "still"}, {"NODVANE_SIM_POSITION", "0.05,-0.03,0.9"}, {"NODVANE_SIM_ROTATION", "0,0,8"}},
      true, {"--opentrack", std::to_string(opentrack.port)}));
  ASSERT_TRUE(opentrack.waitFor(50, 30)) << opentrack.received.size() << " datagrams\n" << program.stderrText();
  EXPECT_EQ(opentrack.wrongSize, 0u);
  for (const Datagram& d : opentrack.received) {
    // The two-spot model's sideways scale is a few per cent off the truth.
    EXPECT_NEAR(d.x(), 5, 0.6);
    EXPECT_NEAR(d.y(), 3, 0.6);
    EXPECT_NEAR(d.z(), 90, 2);
    EXPECT_EQ(d.yaw(), 0);
    EXPECT_EQ(d.pitch(), 0);
    EXPECT_NEAR(d.roll(), 8, 0.5);
  }
  EXPECT_EQ(program.count("opentrack output"), 0) << program.stderrText();
  EXPECT_EQ(program.stop(), 0) << program.stderrText();
}

// A head wearing the cap (nodvane --model and the simulator's
// NODVANE_SIM_MODEL) makes each of the six motions alone, from a still head
// 0.9 m in front of the camera facing it: each moves only its own opentrack
// axis, with opentrack's sign (x to the user's right, y up, z away from the
// screen; yaw turning right, pitch looking up, roll rolling right), and a VRPN
// client gets the same pose in the head frame (README.md, "Six degrees of
// freedom"): position in metres, y up, and the orientation quaternion. The
// simulator's own angles are those of its channel frame (y down): turning
// right is its yaw -15, looking up its pitch -15.
TEST(E2eOpentrack, EachOfTheSixMotionsOfACapMovesOnlyItsOwnAxis) {
  struct Motion {
    const char* name;
    const char* position;  // the simulator's channel frame: x right, y down, z away
    const char* rotation;  // the simulator's yaw, pitch, roll
    double expected[6];    // opentrack x, y, z (cm), yaw, pitch, roll (deg)
  };
  const Motion motions[] = {
      {"still", "0,0,0.9", "0,0,0", {0, 0, 90, 0, 0, 0}},
      {"to the right", "0.06,0,0.9", "0,0,0", {6, 0, 90, 0, 0, 0}},
      {"up", "0,-0.06,0.9", "0,0,0", {0, 6, 90, 0, 0, 0}},
      {"away", "0,0,1.0", "0,0,0", {0, 0, 100, 0, 0, 0}},
      {"turning right", "0,0,0.9", "-15,0,0", {0, 0, 90, 15, 0, 0}},
      {"looking up", "0,0,0.9", "0,-15,0", {0, 0, 90, 0, 15, 0}},
      {"rolling right", "0,0,0.9", "0,0,15", {0, 0, 90, 0, 0, 15}},
  };
  const char* const model = "cap:70,40,100";
  for (const Motion& m : motions) {
    SCOPED_TRACE(m.name);
    Receiver opentrack;
    ASSERT_GT(opentrack.port, 0);
    ProgramProcess program;
    ASSERT_TRUE(e2e::startProgram(program,
                                  {{"NODVANE_SIM_PATH", "still"},
                                   {"NODVANE_SIM_ACCEL_NOISE", "0"},
                                   {"NODVANE_SIM_NOISE", "0.5"},
                                   {"NODVANE_SIM_MODEL", model},
                                   {"NODVANE_SIM_POSITION", m.position},
                                   {"NODVANE_SIM_ROTATION", m.rotation}},
                                  true, {"--model", model, "--opentrack", std::to_string(opentrack.port)}));
    ClientSwarm swarm(1);
    RawVrpnClient& client = swarm.add(RawVrpnClient::Options());
    ASSERT_TRUE(swarm.connectAll(30)) << program.stderrText();
    swarm.run(1.0);
    ASSERT_TRUE(opentrack.waitFor(20, 30)) << opentrack.received.size() << " datagrams\n" << program.stderrText();
    // The camera's noise (0.5 grid units, which also makes every sample a
    // new pose) averages out over the poses received.
    double mean[6] = {0, 0, 0, 0, 0, 0};
    for (const Datagram& d : opentrack.received)
      for (int axis = 0; axis < 6; ++axis) mean[axis] += d.value[axis] / static_cast<double>(opentrack.received.size());
    const double tolerance[6] = {0.5, 0.5, 0.5, 1, 1, 1};  // cm, deg: the goals' bounds
    for (int axis = 0; axis < 6; ++axis) EXPECT_NEAR(mean[axis], m.expected[axis], tolerance[axis]) << "axis " << axis;
    ASSERT_GE(client.reports().size(), 10u);
    double position[3] = {0, 0, 0}, quat[4] = {0, 0, 0, 0};
    const std::size_t from = client.reports().size() - 10;
    for (std::size_t i = from; i < client.reports().size(); ++i) {
      const RawVrpnClient::Report& r = client.reports()[i];
      for (int k = 0; k < 3; ++k) position[k] += r.position[k] / 10;
      const double sign = r.quat[3] < 0 ? -1 : 1;
      for (int k = 0; k < 4; ++k) quat[k] += sign * r.quat[k];
    }
    const double length = std::sqrt(quat[0] * quat[0] + quat[1] * quat[1] + quat[2] * quat[2] + quat[3] * quat[3]);
    for (int axis = 0; axis < 3; ++axis)
      EXPECT_NEAR(position[axis], m.expected[axis] / 100, 0.005) << "VRPN position " << axis;
    // The head frame's quaternion of opentrack's angles: R = Ry(-yaw) Rx(pitch) Rz(-roll);
    // one angle is non-zero in each motion, so the product is one factor.
    const double k = 3.14159265358979323846 / 360;
    const double cy = std::cos(-m.expected[3] * k), sy = std::sin(-m.expected[3] * k);
    const double cp = std::cos(m.expected[4] * k), sp = std::sin(m.expected[4] * k);
    const double cr = std::cos(-m.expected[5] * k), sr = std::sin(-m.expected[5] * k);
    const double expectedQuat[4] = {sp * cy * cr, sy * cp * cr, sr * cy * cp, cy * cp * cr};
    double dotProduct = 0;
    for (int i = 0; i < 4; ++i) dotProduct += quat[i] / length * expectedQuat[i];
    EXPECT_GT(std::fabs(dotProduct), std::cos(1.0 * 3.14159265358979323846 / 360))
        << "VRPN orientation " << quat[0] / length << ", " << quat[1] / length << ", " << quat[2] / length << ", "
        << quat[3] / length;
    EXPECT_EQ(program.stop(), 0) << program.stderrText();
  }
}

// With --model alone the simulated head wears that model too (no
// NODVANE_SIM_MODEL), so trying a model without a remote gives its pose.
TEST(E2eOpentrack, TheSimulatedHeadWearsTheModelOfTheCommandLine) {
  ASSERT_EQ(std::getenv("NODVANE_SIM_MODEL"), nullptr);
  ProgramProcess program;
  ASSERT_TRUE(e2e::startProgram(
      program, {{"NODVANE_SIM_PATH", "still"}, {"NODVANE_SIM_NOISE", "0.5"}, {"NODVANE_SIM_POSITION", "0,0,1"}}, true,
      {"--model", "cap:70,40,100"}));
  ClientSwarm swarm(1);
  RawVrpnClient& client = swarm.add(RawVrpnClient::Options());
  ASSERT_TRUE(swarm.connectAll(30)) << program.stderrText();
  swarm.run(1.0);
  ASSERT_FALSE(client.reports().empty());
  const RawVrpnClient::Report& r = client.reports().back();
  EXPECT_NEAR(r.position[2], 1.0, 0.02) << "the cap's pose, not the origin of a head with too few spots";
  EXPECT_EQ(program.stop(), 0) << program.stderrText();
}

// Reports per second that one VRPN client over TCP receives from `program`
// (distinct time stamps over 3 s).
double reportRate(ProgramProcess& program) {
  ClientSwarm swarm(1);
  swarm.add(RawVrpnClient::Options());
  if (!swarm.connectAll(30)) {
    ADD_FAILURE() << "the client receives no reports\n" << program.stderrText();
    return 0;
  }
  const int64_t t0 = ClientSwarm::nowUs();
  swarm.run(3);
  const int64_t t1 = ClientSwarm::nowUs() - 300000;  // the last reports may still be under way
  return static_cast<double>(swarm.summarize(t0, t1).distinctStamps) * 1e6 / static_cast<double>(t1 - t0);
}

// A target with no listener refuses every datagram (the kernel says so at
// the next send): the VRPN stream keeps its rate and the failure is one
// line.
TEST(E2eOpentrack, ARefusedTargetDoesNotSlowTheVrpnStreamAndIsReportedOnce) {
  uint16_t refusing = 0;
  {
    Receiver gone;  // a free port, closed again: nobody listens there
    refusing = gone.port;
  }
  ASSERT_GT(refusing, 0);

  ProgramProcess plain;
  ASSERT_TRUE(e2e::startProgram(plain));
  const double plainRate = reportRate(plain);
  EXPECT_EQ(plain.stop(), 0) << plain.stderrText();

  const std::string target = "127.0.0.1:" + std::to_string(refusing);
  ProgramProcess sending;
  ASSERT_TRUE(e2e::startProgram(sending, {}, true, {"--opentrack", target}));
  const std::string line = "opentrack output: cannot send to " + target + " (Connection refused); still trying\n";
  ASSERT_TRUE(sending.waitFor(line, 30)) << sending.stderrText();
  const double sendingRate = reportRate(sending);

  // The simulator's 100 samples a second, each a report.
  EXPECT_GT(plainRate, 50);
  EXPECT_GE(sendingRate, 0.8 * plainRate) << "without --opentrack " << plainRate << " reports/s";
  EXPECT_EQ(sending.count("opentrack output"), 1) << sending.stderrText();
  EXPECT_EQ(sending.count(line), 1);
  EXPECT_EQ(sending.stop(), 0) << sending.stderrText();
}

// The same noisy still head, raw and with --smooth: the program serves
// poses either way, and the smoothed depth jitters several times less on
// both outputs, which carry the same pose.
TEST(E2eOpentrack, SmoothingQuietsTheVrpnReportsAndTheDatagramsAlike) {
  double vrpnJitter[2] = {0, 0}, opentrackJitter[2] = {0, 0};
  for (const bool smoothed : {false, true}) {
    SCOPED_TRACE(smoothed ? "--smooth" : "raw");
    Receiver opentrack;
    ASSERT_GT(opentrack.port, 0);
    std::vector<std::string> arguments = {"--opentrack", "127.0.0.1:" + std::to_string(opentrack.port)};
    if (smoothed) arguments.push_back("--smooth");
    ProgramProcess program;
    ASSERT_TRUE(e2e::startProgram(
        program, {{"NODVANE_SIM_PATH", "still"}, {"NODVANE_SIM_NOISE", "0.5"}, {"NODVANE_SIM_ACCEL_NOISE", "0"}}, true,
        arguments));
    ClientSwarm swarm(1);
    RawVrpnClient& client = swarm.add(RawVrpnClient::Options());
    ASSERT_TRUE(swarm.connectAll(30)) << program.stderrText();
    // About 2 s of poses, after the first second.
    const auto datagramsReach = [&](std::size_t count) {
      return swarm.runUntil(
          [&] {
            opentrack.drain();
            return opentrack.received.size() >= count;
          },
          30);
    };
    ASSERT_TRUE(datagramsReach(100)) << opentrack.received.size() << " datagrams\n" << program.stderrText();
    const std::size_t fromDatagram = opentrack.received.size(), fromReport = client.reports().size();
    ASSERT_TRUE(datagramsReach(fromDatagram + 200)) << opentrack.received.size() << " datagrams";
    const std::vector<Datagram> datagrams(opentrack.received.begin() + static_cast<long>(fromDatagram),
                                          opentrack.received.end());
    const std::vector<RawVrpnClient::Report> reports(client.reports().begin() + static_cast<long>(fromReport),
                                                     client.reports().end());
    ASSERT_GE(reports.size(), 100u);
    opentrackJitter[smoothed] = standardDeviation<Datagram>(datagrams, [](const Datagram& d) { return d.z(); });
    vrpnJitter[smoothed] = standardDeviation<RawVrpnClient::Report>(reports, [](const RawVrpnClient::Report& r) {
      return r.position[2];
    });
    // One pose, two outputs: opentrack's z is the depth in cm.
    double meanZ = 0, meanDepth = 0;
    for (const Datagram& d : datagrams) meanZ += d.z() / static_cast<double>(datagrams.size());
    for (const auto& r : reports) meanDepth += r.position[2] / static_cast<double>(reports.size());
    EXPECT_NEAR(meanZ, 100 * meanDepth, 0.1);
    EXPECT_NEAR(meanDepth, 1.0, 0.03);
    EXPECT_EQ(program.stop(), 0) << program.stderrText();
  }
  // About 3 mm of depth raw at 0.5 grid units of noise, 0.5 mm smoothed
  // (bench/README.md, "Smoothing").
  EXPECT_GT(vrpnJitter[0], 0.001);
  EXPECT_GT(opentrackJitter[0], 0.1);
  EXPECT_LT(vrpnJitter[1], vrpnJitter[0] / 3) << "raw " << vrpnJitter[0] << " m";
  EXPECT_LT(opentrackJitter[1], opentrackJitter[0] / 3) << "raw " << opentrackJitter[0] << " cm";
}

}  // namespace
