// Lob requests cannot turn the program against itself or into a flood
// source:
// - requests naming free ports of a narrow ephemeral range, so that the
//   program's call-back socket now and then gets the very port it connects
//   to (a TCP connection to itself), leave no such link behind;
// - requests with a forged source address make a bounded number of
//   call-backs to that address, and in total.
// Both need root (a network namespace of the test's own, raw sockets); CI
// runs as root, elsewhere they are skipped with the reason.
#include <fcntl.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sched.h>
#include <sys/ioctl.h>

#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "e2e/E2eSupport.h"

namespace {

using namespace e2e;

// Moves this process (the thread that runs the test, and every thread and
// child it starts later) into a network namespace of its own with the
// loopback interface up; false with the reason.
bool ownNetworkNamespace(std::string* why) {
  if (unshare(CLONE_NEWNET) != 0) {
    *why = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    return false;
  }
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct ifreq ifr {};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  const bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags |= IFF_UP, true) &&
                  ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  if (!up) *why = std::string("cannot bring lo up: ") + std::strerror(errno);
  if (fd >= 0) close(fd);
  return up;
}

// Established TCP links in this namespace whose two ends are the same
// address and port (/proc/net/tcp, state 01).
int selfConnectedLinks() {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  int n = 0;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state;
    f >> slot >> local >> remote >> state;
    if (state == "01" && local == remote) ++n;
  }
  return n;
}

TEST(E2eCallbackAbuse, CallBacksThatMeetThemselvesLeaveNoLinkBehind) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace of its own (CI runs as root)";
  std::string why;
  ASSERT_TRUE(ownNetworkNamespace(&why)) << why;
  // 32 ephemeral ports: a call-back to one of them that nobody listens on
  // gets that same port as its source now and then.
  constexpr int kLow = 40000, kPorts = 32;
  {
    std::ofstream range("/proc/sys/net/ipv4/ip_local_port_range");
    range << kLow << " " << kLow + kPorts - 1 << "\n";
    ASSERT_TRUE(range.good()) << "cannot narrow the ephemeral port range";
  }
  ProgramProcess program;
  ASSERT_TRUE(startProgram(program));
  ClientSwarm swarm(1);
  swarm.add(RawVrpnClient::Options{});
  ASSERT_TRUE(swarm.connectAll(20)) << program.stderrText();
  const int fds0 = program.openFds();

  std::atomic<bool> done{false};
  std::thread requests([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(longMode() ? 120 : 10);
    for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
      sendDatagram("127.0.0.1 " + std::to_string(kLow + i % kPorts) + '\0');
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    done = true;
  });
  int most = 0;
  swarm.runUntil(
      [&] {
        most = std::max(most, selfConnectedLinks());
        return done.load();
      },
      longMode() ? 150 : 30);
  requests.join();
  swarm.run(0.5);
  std::printf("self-connection: at most %d self-connected links seen; %d now\n", most, selfConnectedLinks());
  EXPECT_EQ(selfConnectedLinks(), 0) << "links to itself stayed";
  int fds = program.openFds();
  for (int i = 0; i < 100 && fds > fds0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fds = program.openFds();
  }
  EXPECT_EQ(fds, fds0) << program.stderrText().substr(0, 4000);
  EXPECT_EQ(swarm.clients()[0]->state(), RawVrpnClient::State::Running);
  EXPECT_EQ(program.stop(), 0) << program.stderrText().substr(0, 4000);
}

// One UDP datagram from `from` (any address, forged) to 127.0.0.1:3883
// through a raw socket.
bool sendForged(int raw, uint32_t from, uint16_t fromPort, const std::string& text) {
  char packet[512] = {};
  auto* ip = reinterpret_cast<struct iphdr*>(packet);
  auto* udp = reinterpret_cast<struct udphdr*>(packet + sizeof(struct iphdr));
  const std::size_t total = sizeof(struct iphdr) + sizeof(struct udphdr) + text.size();
  ip->version = 4;
  ip->ihl = 5;
  ip->ttl = 64;
  ip->protocol = IPPROTO_UDP;
  ip->tot_len = htons(static_cast<uint16_t>(total));
  ip->saddr = htonl(from);
  ip->daddr = htonl(INADDR_LOOPBACK);
  udp->source = htons(fromPort);
  udp->dest = htons(3883);
  udp->len = htons(static_cast<uint16_t>(sizeof(struct udphdr) + text.size()));
  udp->check = 0;  // no checksum (allowed for IPv4)
  std::memcpy(packet + sizeof(struct iphdr) + sizeof(struct udphdr), text.data(), text.size());
  sockaddr_in to = address("127.0.0.1", 3883);
  return sendto(raw, packet, total, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == static_cast<ssize_t>(total);
}

TEST(E2eCallbackAbuse, ForgedRequestsMakeABoundedNumberOfCallBacks) {
  const int raw = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
  if (raw < 0) GTEST_SKIP() << "forging source addresses needs a raw socket, which needs root (CI runs as root)";
  ProgramProcess program;
  ASSERT_TRUE(startProgram(program));
  ClientSwarm swarm(1);
  swarm.add(RawVrpnClient::Options{});
  ASSERT_TRUE(swarm.connectAll(20)) << program.stderrText();

  // The victim: one port on every loopback address; the call-backs it
  // accepts are counted by the address they were made to.
  const int victim = listenTcp("0.0.0.0", 0);
  ASSERT_GE(victim, 0);
  listen(victim, 4096);
  const uint16_t port = localPort(victim);
  const std::string text = "127.0.0.1 " + std::to_string(port) + '\0';
  std::map<uint32_t, int> callBacks;
  std::atomic<bool> done{false};
  std::thread acceptor([&] {
    while (!done) {
      const int fd = acceptWithin(victim, 0.05);
      if (fd < 0) continue;
      sockaddr_in a{};
      socklen_t len = sizeof a;
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
      ++callBacks[ntohl(a.sin_addr.s_addr)];
      close(fd);
    }
  });

  const double seconds = longMode() ? 30 : 5;
  // One forged source at about 2000 requests a second, then 200 sources in turn.
  constexpr uint32_t kOne = 0x7f000002, kMany = 0x7f000100;
  constexpr int kSources = 200;
  std::thread attacker([&] {
    int sent = 0;
    for (int phase = 0; phase < 2; ++phase) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
      for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
        const uint32_t from = phase == 0 ? kOne : kMany + static_cast<uint32_t>(i % kSources);
        sent += sendForged(raw, from, static_cast<uint16_t>(20000 + i % 1000), text) ? 1 : 0;
        if (i % 20 == 19) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // Call-backs in progress end within the program's 2 s connect limit.
      std::this_thread::sleep_for(std::chrono::seconds(phase == 0 ? 3 : 3));
    }
    std::printf("forged: %d requests sent\n", sent);
  });
  swarm.runUntil([] { return false; }, 2 * seconds + 6.5);
  attacker.join();
  done = true;
  acceptor.join();
  close(victim);
  close(raw);

  const int one = callBacks[kOne];
  int many = 0, busiest = 0;
  for (const auto& kv : callBacks) {
    if (kv.first < kMany || kv.first >= kMany + kSources) continue;
    many += kv.second;
    busiest = std::max(busiest, kv.second);
  }
  std::printf(
      "forged: %d call-backs to the one forged address in %.0f s; %d to %d addresses in %.0f s (at most %d "
      "to one)\n",
      one, seconds, many, kSources, seconds, busiest);
  // The limits: 16 a second per address after a burst of 32, 64 a second in
  // total after a burst of 64; a little slack for the rounding of time.
  EXPECT_GT(one, 0) << "no call-back at all: the test did not reach the program";
  EXPECT_LE(one, 32 + 16 * seconds + 16);
  EXPECT_LE(many, 64 + 64 * seconds + 64);
  EXPECT_LE(busiest, 32 + 16 * seconds + 16);
  EXPECT_EQ(swarm.clients()[0]->state(), RawVrpnClient::State::Running);
  EXPECT_LE(program.count("connection requests dropped"), 2 * seconds / 10 + 2) << "a line per datagram";
  EXPECT_EQ(program.stop(), 0) << program.stderrText().substr(0, 4000);
}

}  // namespace
