// No client can speak as a device the program serves: a raw client that
// describes the sender "WiiMote0" and sends "vrpn_Analog Channel" reports
// (two spots that would put the head 9 m away), and one that sends
// "vrpn_Tracker Pos_Quat" as "Tracker0", while another client checks that
// every pose it receives is the simulator's (the figure-eight around
// (0, 0, 1) m, ±0.1 m). Its requests still reach the device: the tracker
// answers its "Request_Tracker_To_Room".
#include <cmath>
#include <cstdint>
#include <thread>

#include "e2e/E2eSupport.h"

namespace {

using namespace e2e;

std::string be64(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  std::string out;
  be32(out, static_cast<uint32_t>(bits >> 32));
  be32(out, static_cast<uint32_t>(bits));
  return out;
}

// A Wii Remote report of 96 channels: battery, gravity along z, two spots 30
// grid units apart near the left edge, the other spots empty.
std::string forgedChannels() {
  std::vector<double> ch(96, 0.0);
  ch[0] = 0.875;
  ch[3] = 1.0;
  const double spots[4][3] = {{100, 384, 3}, {130, 384, 3}, {-1, -1, -1}, {-1, -1, -1}};
  for (int s = 0; s < 4; ++s)
    for (int k = 0; k < 3; ++k) ch[static_cast<std::size_t>(4 + 3 * s + k)] = spots[s][k];
  std::string p = be64(96.0);
  for (double v : ch) p += be64(v);
  return p;
}

std::string forgedPose() {
  std::string p;
  be32(p, 0);
  be32(p, 0);
  for (double v : {3.0, 3.0, 9.0, 0.0, 0.0, 0.0, 1.0}) p += be64(v);
  return p;
}

// Reads the server's messages on `fd` (from its cookie on) for at most
// `seconds`: true as soon as one of the type described as `typeName` arrives.
bool receivedMessageNamed(int fd, const std::string& typeName, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::string in;
  char buf[65536];
  int32_t typeId = -100;
  std::size_t at = 24;  // after the server's cookie
  while (std::chrono::steady_clock::now() < until) {
    if (!readableWithin(fd, 0.05)) continue;
    const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) return false;
    in.append(buf, static_cast<std::size_t>(n));
    while (in.size() >= at + 24) {
      uint32_t word[5];
      std::memcpy(word, in.data() + at, sizeof word);
      const uint32_t len = ntohl(word[0]);
      const int32_t id = static_cast<int32_t>(ntohl(word[3]));
      const int32_t type = static_cast<int32_t>(ntohl(word[4]));
      const std::size_t total = 24 + ((len - 24 + 7u) & ~7u);
      if (len < 24 || in.size() < at + total) break;
      if (type == -2 && len > 28 && in.compare(at + 28, typeName.size() + 1, typeName + '\0') == 0) typeId = id;
      if (type == typeId) return true;
      at += total;
    }
  }
  return false;
}

TEST(E2eImpersonation, NoClientCanSendReportsAsALocalDevice) {
  ProgramProcess program;
  ASSERT_TRUE(startProgram(program));
  ClientSwarm swarm(1);
  addTcpAndLobProbes(swarm);
  ASSERT_TRUE(swarm.connectAll(20)) << program.stderrText();

  std::atomic<bool> done{false};
  std::atomic<int> forged{0};
  bool answered = false;
  std::thread forger([&] {
    const int wiimote = connectTcp();
    const int tracker = connectTcp();
    if (wiimote < 0 || tracker < 0) return (void)(done = true);
    sendAll(wiimote, cookie() + description(-1, 0, "WiiMote0") + description(-2, 0, "vrpn_Analog Channel"));
    sendAll(tracker, cookie() + description(-1, 0, "Tracker0") + description(-2, 0, "vrpn_Tracker Pos_Quat") +
                         description(-2, 1, "vrpn_Tracker Request_Tracker_To_Room"));
    const std::string channels = message(0, 0, forgedChannels());
    const std::string pose = message(0, 0, forgedPose());
    for (int i = 0; i < 600; ++i) {
      sendAll(wiimote, channels);
      sendAll(tracker, pose);
      forged += 2;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A request, as a client may send: the tracker answers it with To_Room.
    sendAll(tracker, message(0, 1, ""));
    answered = receivedMessageNamed(tracker, "vrpn_Tracker To_Room", 3.0);
    close(wiimote);
    close(tracker);
    done = true;
  });
  const int64_t t0 = ClientSwarm::nowUs();
  swarm.runUntil([&] { return done.load(); }, 40);
  forger.join();
  swarm.run(0.5);

  std::size_t poses = 0, strange = 0;
  for (auto& c : swarm.clients()) {
    EXPECT_EQ(c->state(), RawVrpnClient::State::Running) << c->failure();
    for (const RawVrpnClient::Report& r : c->reports()) {
      if (r.readUs < t0) continue;
      ++poses;
      if (std::fabs(r.position[0]) > 0.3 || std::fabs(r.position[1]) > 0.3 || r.position[2] < 0.6 ||
          r.position[2] > 1.4)
        ++strange;
    }
  }
  std::printf("impersonation: %d forged reports sent; %zu poses received, %zu not the simulator's\n", forged.load(),
              poses, strange);
  EXPECT_GT(poses, 100u);
  EXPECT_EQ(strange, 0u) << "forged reports reached the tracker or its clients";
  EXPECT_TRUE(answered) << "the tracker did not answer a client's request";
  EXPECT_GE(program.count("as the local device"), 1) << program.stderrText();
  EXPECT_EQ(program.stop(), 0) << program.stderrText();
}

}  // namespace
