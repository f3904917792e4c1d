// Hostile input to the running program on 127.0.0.1:3883 — bad cookies,
// short and huge lengths, unknown and out-of-range ids, description floods,
// random bytes, lob datagrams naming another host — while well-behaved
// clients keep receiving; and the lob connect-back goes only to the
// datagram's source address. Loopback addresses only (127.0.0.1, 127.0.0.2).
#include <atomic>
#include <random>
#include <thread>

#include "e2e/E2eSupport.h"

namespace {

using namespace e2e;

enum class Expect { Closed, StaysOpen, Survives };

struct StreamCase {
  const char* name;
  std::string bytes;
  Expect expect;
};

std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

std::vector<StreamCase> streamCases() {
  const std::string ok = cookie();
  std::string senderFlood = ok, typeFlood = ok;
  for (int i = 0; i < 5000; ++i) {
    senderFlood += description(-1, i, "flood sender " + std::to_string(i));
    typeFlood += description(-2, i, "flood type " + std::to_string(i));
  }
  std::string longName(300, 'n');
  std::string lyingDescription;
  be32(lyingDescription, 1000);  // claims 1000 name bytes, carries 8
  lyingDescription += "Tracker0";
  std::string truncatedReport = message(0, 0, std::string(64, 'x'));
  truncatedReport.resize(24 + 10);
  return {
      {"not VRPN at all", "GET / HTTP/1.0\r\n\r\n" + std::string(8, ' '), Expect::Closed},
      {"other major version", cookie("08.00"), Expect::Closed},
      {"bad remote-log mode", cookie("07.29", '9'), Expect::Closed},
      {"random bytes instead of a cookie", randomBytes(4096, 1), Expect::Closed},
      {"length below the header", ok + message(0, 0, "").replace(0, 4, std::string("\0\0\0\x0a", 4)), Expect::Closed},
      {"huge length", ok + message(0, 0, "").replace(0, 4, std::string("\xff\xff\xff\xf0", 4)), Expect::Closed},
      {"length over the input limit", ok + message(0, 0, std::string(70000, 'x')), Expect::Closed},
      {"type id far out of range", ok + message(0, -2000, ""), Expect::Closed},
      {"description longer than a name", ok + description(-1, 1, longName), Expect::Closed},
      {"description claiming more than it carries", ok + message(1, -1, lyingDescription), Expect::Survives},
      // Ids the peer never described are dropped; ids beyond the translation
      // tables (2000 entries) or negative senders end the link.
      {"undescribed message type", ok + message(0, 1500, std::string(16, 'x')), Expect::StaysOpen},
      {"undescribed sender", ok + description(-2, 3, "vrpn_Tracker Pos_Quat") + message(1999, 3, std::string(64, 'x')),
       Expect::StaysOpen},
      {"unknown system type", ok + message(0, -7, ""), Expect::StaysOpen},
      {"message type id out of range", ok + message(0, 9999, std::string(16, 'x')), Expect::Closed},
      {"sender id out of range", ok + message(12345, 0, ""), Expect::Closed},
      {"negative sender id", ok + message(-5, 0, ""), Expect::Closed},
      {"flood of sender descriptions", senderFlood, Expect::Survives},
      {"flood of type descriptions", typeFlood, Expect::Survives},
      {"UDP description with a bad address", ok + udpDescription(1, "999.999.1.1"), Expect::Survives},
      {"cookie, then random bytes", ok + randomBytes(65536, 2), Expect::Survives},
      {"header, then the link vanishes mid-message", ok + truncatedReport, Expect::Survives},
      {"half a cookie, then the link vanishes", ok.substr(0, 10), Expect::Survives},
  };
}

// Sends one case on a fresh connection and checks what the program did
// with the link.
void runStreamCase(const StreamCase& c) {
  SCOPED_TRACE(c.name);
  const int fd = connectTcp();
  ASSERT_GE(fd, 0);
  sendAll(fd, c.bytes);
  if (c.expect == Expect::Closed) {
    EXPECT_TRUE(closedByPeerWithin(fd, 3.0)) << "the program kept a link that sent: " << c.name;
  } else if (c.expect == Expect::StaysOpen) {
    std::size_t got = 0;
    EXPECT_FALSE(closedByPeerWithin(fd, 0.5, &got)) << "the program closed a link for: " << c.name;
    EXPECT_GT(got, 24u) << "no descriptions after the cookie";
  } else {
    closedByPeerWithin(fd, 0.3);  // either way; the program must only survive it
  }
  closeAbruptly(fd);
}

class E2eHostileInput : public ::testing::Test {
 protected:
  void SetUp() override {
    // A small sanitizer quarantine (8 MiB instead of 256): freed memory is
    // reused soon, so resident size shows what the program keeps, while a
    // use after free within the quarantine is still caught.
    const char* asan = std::getenv("ASAN_OPTIONS");
    ASSERT_TRUE(startProgram(program, {{"ASAN_OPTIONS", std::string(asan ? asan : "") + ":quarantine_size_mb=8"}}));
    addTcpAndLobProbes(swarm);
    ASSERT_TRUE(swarm.connectAll(20)) << program.stderrText();
    // Let the probes' setup settle before the baseline.
    swarm.run(0.3);
    fds0 = program.openFds();
  }

  // Runs `attack` on a thread while the probes are served; afterwards the
  // probes must have received all along and the program kept no socket of
  // the attack.
  void underAttack(const std::function<void()>& attack, double maxSeconds) {
    std::atomic<bool> done{false};
    const int64_t t0 = ClientSwarm::nowUs();
    std::thread t([&] {
      attack();
      done = true;
    });
    swarm.runUntil([&] { return done.load(); }, maxSeconds);
    t.join();
    swarm.run(0.5);
    const ClientSwarm::Summary s = swarm.summarize(t0, ClientSwarm::nowUs() - 300000);
    EXPECT_TRUE(program.running()) << program.stderrText();
    EXPECT_EQ(s.receiving, 2u);
    // A loop stalled by an attack (a blocking connect, a long parse) shows as a gap.
    EXPECT_LT(s.maxGapMs, 500.0);
    for (auto& c : swarm.clients()) EXPECT_EQ(c->state(), RawVrpnClient::State::Running) << c->failure();
    int fds = program.openFds();
    for (int i = 0; i < 100 && fds > fds0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      fds = program.openFds();
    }
    EXPECT_EQ(fds, fds0);
  }

  void TearDown() override {
    if (program.running()) {
      EXPECT_EQ(program.stop(), 0) << program.stderrText().substr(0, 8000);
    }
  }

  ProgramProcess program;
  ClientSwarm swarm{1};
  int fds0 = -1;
};

TEST_F(E2eHostileInput, StreamsOfBadBytesCloseOnlyTheirOwnLink) {
  const std::vector<StreamCase> cases = streamCases();
  const long rss0 = program.rssKb();
  underAttack(
      [&] {
        for (int round = 0; round < (longMode() ? 20 : 1); ++round)
          for (const StreamCase& c : cases) runStreamCase(c);
      },
      longMode() ? 600 : 60);
  // Floods of names are bounded per link and freed with it: within 16 MiB
  // (the quarantine's 8 and allocator caches) after 1 or 20 rounds.
  EXPECT_LT(program.rssKb(), rss0 + 16 * 1024);
}

TEST_F(E2eHostileInput, LobCallsBackOnlyTheDatagramsSourceAddress) {
  // Loopback has all of 127/8: a listener on 127.0.0.2 stands for "another host".
  const int probe = listenTcp("127.0.0.2", 0);
  if (probe < 0) GTEST_SKIP() << "127.0.0.2 is not usable here";
  close(probe);
  underAttack(
      [&] {
        struct Case {
          const char* name;
          const char* from;    // the datagram's source address
          const char* named;   // the address written in the text
          const char* expect;  // where the program must call back (nullptr: nowhere)
        };
        const Case cases[] = {
            {"text names 127.0.0.2, sent from 127.0.0.1", "127.0.0.1", "127.0.0.2", "127.0.0.1"},
            {"text names 127.0.0.1, sent from 127.0.0.2", "127.0.0.2", "127.0.0.1", "127.0.0.2"},
            {"text names a host name", "127.0.0.1", "localhost", "127.0.0.1"},
            {"well-formed control case", "127.0.0.1", "127.0.0.1", "127.0.0.1"},
            {"host token with shell characters", "127.0.0.1", "127.0.0.1;true", nullptr},
        };
        for (const Case& c : cases) {
          SCOPED_TRACE(c.name);
          // The same port on both addresses, so only the address decides.
          int a = listenTcp("127.0.0.1", 0);
          ASSERT_GE(a, 0);
          const uint16_t port = localPort(a);
          int b = listenTcp("127.0.0.2", port);
          if (b < 0) {
            close(a);
            continue;  // port taken on 127.0.0.2 by chance
          }
          sendDatagram(std::string(c.named) + " " + std::to_string(port) + '\0', c.from);
          const int right = std::strcmp(c.expect ? c.expect : "", "127.0.0.2") == 0 ? b : a;
          const int wrong = right == a ? b : a;
          const int got = acceptWithin(right, c.expect ? 3.0 : 1.5);
          if (c.expect) {
            EXPECT_GE(got, 0) << "no call-back to " << c.expect;
          } else {
            EXPECT_LT(got, 0) << "called back for a malformed request";
          }
          const int stray = acceptWithin(wrong, 0.3);
          EXPECT_LT(stray, 0) << "called back an address the datagram did not come from";
          for (int fd : {got, stray, a, b})
            if (fd >= 0) close(fd);
        }
      },
      60);
}

TEST_F(E2eHostileInput, MalformedAndFloodedLobDatagramsAreIgnored) {
  underAttack(
      [&] {
        const int listener = listenTcp("127.0.0.1", 0);
        ASSERT_GE(listener, 0);
        const std::string port = std::to_string(localPort(listener));
        const std::string bad[] = {
            "127.0.0.1 80",                     // privileged port
            "127.0.0.1 99999",                  // no such port
            "127.0.0.1",                        // no port
            "",                                 // empty
            std::string(400, 'A'),              // longer than a request, no NUL
            "127.0.0.1 " + port + " trailing",  // (VRPN reads two fields; tolerated or not, no crash)
            randomBytes(199, 3),
        };
        for (const std::string& d : bad) sendDatagram(d);
        // A flood naming ports nobody listens on: pending call-backs are bounded.
        for (int i = 0; i < (longMode() ? 20000 : 2000); ++i)
          sendDatagram("127.0.0.1 " + std::to_string(20000 + i % 30000) + '\0');
        close(listener);
      },
      60);
  // After the flood a real lob client still gets in.
  ClientSwarm late(1);
  RawVrpnClient::Options lob;
  lob.path = RawVrpnClient::Path::Lob;
  late.add(lob);
  EXPECT_TRUE(late.connectAll(15)) << program.stderrText().substr(0, 4000);
}

TEST_F(E2eHostileInput, LobDataGoesToThePeerNotToTheAddressItsUdpDescriptionNames) {
  // A lob client whose UDP description names 127.0.0.2: the reports must
  // come to 127.0.0.1 (its own address) on that port, never to 127.0.0.2.
  const int listener = listenTcp("127.0.0.1", 0);
  ASSERT_GE(listener, 0);
  const int udpHere = bindUdp("127.0.0.1", 0);
  ASSERT_GE(udpHere, 0);
  const uint16_t udpPort = localPort(udpHere);
  const int udpThere = bindUdp("127.0.0.2", udpPort);
  if (udpThere < 0) GTEST_SKIP() << "127.0.0.2 is not usable here";
  underAttack(
      [&] {
        sendDatagram("127.0.0.1 " + std::to_string(localPort(listener)) + '\0');
        const int fd = acceptWithin(listener, 3.0);
        ASSERT_GE(fd, 0);
        sendAll(fd, cookie() + udpDescription(udpPort, "127.0.0.2"));
        EXPECT_TRUE(readableWithin(udpHere, 3.0)) << "no reports at the client's own address";
        EXPECT_FALSE(readableWithin(udpThere, 0.5)) << "reports sent to the address the description named";
        closeAbruptly(fd);
      },
      30);
  close(udpHere);
  close(udpThere);
  close(listener);
}

TEST_F(E2eHostileInput, ConnectionFloodBeyondTheEndpointLimitIsRefusedAndReleased) {
  underAttack(
      [&] {
        // More links than the program serves (256): the extra ones are
        // closed at once, the probes keep theirs.
        std::vector<int> fds;
        for (int i = 0; i < 300; ++i) {
          const int fd = connectTcp();
          if (fd < 0) break;
          sendAll(fd, cookie());
          fds.push_back(fd);
        }
        EXPECT_EQ(fds.size(), 300u);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        int closed = 0;
        for (int fd : fds) {
          struct pollfd p = {fd, POLLIN, 0};
          char c;
          if (poll(&p, 1, 0) <= 0) continue;
          // Closed: end of stream, or a reset (the program did not read our cookie).
          const ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) ++closed;
        }
        EXPECT_GE(closed, 300 - 256 + 2) << "links beyond the limit were kept";
        for (int fd : fds) closeAbruptly(fd);
      },
      60);
}

}  // namespace
