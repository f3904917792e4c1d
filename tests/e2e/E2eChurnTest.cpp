// Thousands of connect/disconnect cycles against the running program, over
// TCP and the lob path, clean and abrupt: afterwards its descriptors are
// back where they were and its memory within a stated tolerance, and a
// client connected throughout kept receiving.
#include <atomic>
#include <functional>
#include <thread>

#include "e2e/E2eSupport.h"

namespace {

using namespace e2e;

// Reads the server's cookie (and what follows) until at least `bytes`
// arrived; false on close or timeout.
bool receiveAtLeast(int fd, std::size_t bytes, double seconds) {
  std::size_t got = 0;
  char buf[8192];
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (got < bytes) {
    const auto left = std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0 || !readableWithin(fd, left)) return false;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// One lob session up to the server's connect-back; -1 when none came.
int lobCallback(int listener) {
  const std::string text = "127.0.0.1 " + std::to_string(localPort(listener));
  sendDatagram(text + '\0');
  int fd = acceptWithin(listener, 1.0);
  if (fd < 0) {
    sendDatagram(text + '\0');  // datagrams may be dropped; a VRPN client re-lobs too
    fd = acceptWithin(listener, 2.0);
  }
  return fd;
}

enum class Cycle { TcpClean, TcpAbrupt, TcpBeforeCookie, TcpHalfCookie, LobClean, LobAbrupt, LobNoListener };
constexpr int kCycleKinds = 7;

// One cycle; false when a step that must work did not (the server did not
// answer a well-formed client).
bool runCycle(Cycle kind) {
  switch (kind) {
    case Cycle::TcpClean:
    case Cycle::TcpAbrupt: {
      const int fd = connectTcp();
      if (fd < 0) return false;
      sendAll(fd, cookie());
      // Cookie and the server's descriptions.
      const bool ok = receiveAtLeast(fd, 64, 3.0);
      kind == Cycle::TcpAbrupt ? closeAbruptly(fd) : (void)close(fd);
      return ok;
    }
    case Cycle::TcpBeforeCookie: {
      const int fd = connectTcp();
      if (fd < 0) return false;
      close(fd);
      return true;
    }
    case Cycle::TcpHalfCookie: {
      const int fd = connectTcp();
      if (fd < 0) return false;
      sendAll(fd, cookie().substr(0, 12));
      closeAbruptly(fd);
      return true;
    }
    case Cycle::LobClean:
    case Cycle::LobAbrupt: {
      const int listener = listenTcp("127.0.0.1", 0);
      if (listener < 0) return false;
      const int fd = lobCallback(listener);
      close(listener);
      if (fd < 0) return false;
      sendAll(fd, cookie());
      const bool ok = receiveAtLeast(fd, 64, 3.0);
      kind == Cycle::LobAbrupt ? closeAbruptly(fd) : (void)close(fd);
      return ok;
    }
    case Cycle::LobNoListener: {
      // The server calls back a port nobody listens on any more.
      const int listener = listenTcp("127.0.0.1", 0);
      if (listener < 0) return false;
      const std::string text = "127.0.0.1 " + std::to_string(localPort(listener));
      close(listener);
      sendDatagram(text + '\0');
      return true;
    }
  }
  return false;
}

Cycle kindAt(int i) { return static_cast<Cycle>(i % kCycleKinds); }

// The program's descriptor count once it has held still for `still` seconds
// (a link that a cycle ended may still be closing), waiting at most
// `seconds`; -1 when it never held still.
int steadyFds(const ProgramProcess& program, double still, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int fds = program.openFds();
  auto since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int now = program.openFds();
    if (now != fds) {
      fds = now;
      since = std::chrono::steady_clock::now();
    } else if (std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count() >= still) {
      return fds;
    }
  }
  return -1;
}

// Waits until the program's descriptor count is at most `target`.
int settledFds(const ProgramProcess& program, int target, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int fds = program.openFds();
  while (fds > target && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fds = program.openFds();
  }
  return fds;
}

TEST(E2eChurn, ConnectDisconnectCyclesLeaveNoDescriptorsAndBoundedMemory) {
  ProgramProcess program;
  // No sanitizer quarantine, so that freed memory is reused as in a normal
  // build and the resident size means something.
  const char* asan = std::getenv("ASAN_OPTIONS");
  ASSERT_TRUE(startProgram(program, {{"ASAN_OPTIONS", std::string(asan ? asan : "") + ":quarantine_size_mb=0"}}));
  ClientSwarm swarm(1);
  addTcpAndLobProbes(swarm);
  ASSERT_TRUE(swarm.connectAll(20)) << program.stderrText();

  const int warmup = 30 * kCycleKinds;
  const int cycles = (longMode() ? 3000 : 300) * kCycleKinds;
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  int fds0 = -1;
  long rss0 = -1;
  // The probes are served throughout (a pause would show as a gap).
  std::thread churn([&] {
    for (int i = 0; i < warmup; ++i)
      if (!runCycle(kindAt(i))) ++failures;
    // Baseline after the warm-up: every warm-up link gone, the probes' kept,
    // the count unchanged for a second.
    fds0 = steadyFds(program, 1.0, 10.0);
    rss0 = program.rssKb();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(longMode() ? 600 : 40);
    for (int i = 0; i < cycles && std::chrono::steady_clock::now() < until; ++i)
      if (!runCycle(kindAt(i))) ++failures;
    done = true;
  });
  const int64_t t0 = ClientSwarm::nowUs();
  swarm.runUntil([&] { return done.load(); }, longMode() ? 700 : 60);
  churn.join();
  const int64_t t1 = ClientSwarm::nowUs() - 300000;
  ASSERT_GE(fds0, 0);
  EXPECT_EQ(failures.load(), 0) << "well-formed clients that got no answer";

  // Descriptors: exactly back (every cycle's socket closed by the program).
  EXPECT_EQ(settledFds(program, fds0, 5.0), fds0) << program.stderrText().substr(0, 4000);
  // Memory: within 4 MiB of the baseline (allocator caches wobble). A leak
  // of 2 kB per cycle exceeds it in the short run (2100 cycles), 200 bytes
  // per cycle in the long one (21000).
  const long rss1 = program.rssKb();
  EXPECT_LE(rss1, rss0 + 4096) << "RSS " << rss0 << " kB -> " << rss1 << " kB";

  // The probes stayed connected and kept receiving.
  const ClientSwarm::Summary s = swarm.summarize(t0, t1);
  EXPECT_EQ(s.receiving, 2u);
  EXPECT_LT(s.maxGapMs, 500.0);
  for (auto& c : swarm.clients()) EXPECT_EQ(c->state(), RawVrpnClient::State::Running);
  EXPECT_EQ(program.stop(), 0) << program.stderrText().substr(0, 4000);
}

}  // namespace
