// The real program serving many clients at once, a client that stops
// reading, and a lob client that says nothing after its greeting.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e/E2eSupport.h"

namespace {

using e2e::longMode;

TEST(E2eLoad, TwoHundredFiftySixClientsOverTcpAndLobEachGetEveryReport) {
  ProgramProcess program;
  ASSERT_TRUE(e2e::startProgram(program));
  ClientSwarm swarm(4);
  std::vector<std::size_t> tcp, lob;
  for (int i = 0; i < 256; ++i) {
    RawVrpnClient::Options o;
    o.path = i % 2 ? RawVrpnClient::Path::Lob : RawVrpnClient::Path::Tcp;
    swarm.add(o);
    (i % 2 ? lob : tcp).push_back(static_cast<std::size_t>(i));
  }
  ASSERT_TRUE(swarm.connectAll(60)) << swarm.receivingCount() << " of 256 clients receive reports\n"
                                    << program.stderrText();
  const int64_t t0 = ClientSwarm::nowUs();
  swarm.run(longMode() ? 60 : 3);
  const int64_t t1 = ClientSwarm::nowUs() - 300000;  // the last reports may still be under way

  const ClientSwarm::Summary all = swarm.summarize(t0, t1);
  EXPECT_EQ(all.receiving, 256u);
  // The simulator samples at 100 Hz and every sample differs: ~100 reports/s.
  EXPECT_GT(static_cast<double>(all.distinctStamps), 0.5 * static_cast<double>(t1 - t0) / 10000.0);
  const ClientSwarm::Summary overTcp = swarm.summarize(t0, t1, tcp);
  EXPECT_EQ(overTcp.lost, 0u) << "worst TCP client missed " << overTcp.worstClientLost << " of " << all.distinctStamps;
  // UDP may drop a datagram when this test's own threads are starved on a
  // loaded machine; the program must still have sent every report to every
  // lob client.
  const ClientSwarm::Summary overLob = swarm.summarize(t0, t1, lob);
  EXPECT_LE(overLob.worstClientLost, all.distinctStamps / 100) << "of " << all.distinctStamps;
  EXPECT_EQ(program.count("dropped connection"), 0) << program.stderrText();
  EXPECT_EQ(program.stop(), 0) << program.stderrText();
}

TEST(E2eLoad, ClientThatStopsReadingIsDroppedWhileTheOthersKeepReceiving) {
  ProgramProcess program;
  ASSERT_TRUE(e2e::startProgram(program));
  ClientSwarm swarm(2);
  std::vector<std::size_t> readers;
  for (int i = 0; i < 16; ++i) {
    RawVrpnClient::Options o;
    o.path = i % 2 ? RawVrpnClient::Path::Lob : RawVrpnClient::Path::Tcp;
    swarm.add(o);
    readers.push_back(static_cast<std::size_t>(i));
  }
  RawVrpnClient::Options stalled;
  stalled.stallAfterConnect = true;
  stalled.tcpReceiveBuffer = 4096;
  // From reports alone (~90 kB/s) the program's 1 MiB plus the kernel's
  // send buffer (up to 4 MiB) take about a minute to fill; the stalled
  // client's own requests make every client receive ~400 kB/s more.
  if (!longMode()) stalled.requestsPerTick = 500;
  RawVrpnClient& staller = swarm.add(stalled);
  ASSERT_TRUE(swarm.connectAll(30)) << program.stderrText();
  const std::string dropLine = "dropped connection from 127.0.0.1:" + std::to_string(staller.localPort()) + ":";

  const int64_t t0 = ClientSwarm::nowUs();
  const bool dropped = swarm.runUntil([&] { return program.count(dropLine) > 0; }, longMode() ? 120 : 50);
  ASSERT_TRUE(dropped) << "the stalled client (" << dropLine << ") was not dropped\n" << program.stderrText();
  swarm.run(1.0);
  const int64_t t1 = ClientSwarm::nowUs() - 300000;

  // Nobody else was dropped, and the readers missed nothing meanwhile.
  EXPECT_EQ(program.count("dropped connection"), 1) << program.stderrText();
  const ClientSwarm::Summary s = swarm.summarize(t0, t1, readers);
  EXPECT_EQ(s.receiving, readers.size());
  std::vector<std::size_t> tcpReaders;
  for (std::size_t i = 0; i < readers.size(); i += 2) tcpReaders.push_back(i);
  EXPECT_EQ(swarm.summarize(t0, t1, tcpReaders).lost, 0u);
  EXPECT_LE(s.worstClientLost, s.distinctStamps / 100);
  // A program blocked on the stalled client would leave the others waiting.
  EXPECT_LT(s.maxGapMs, 500.0);
  EXPECT_EQ(program.stop(), 0) << program.stderrText();
}

TEST(E2eLoad, LobLinkThatSendsNoPingOrRequestIsClosedAfterFifteenSeconds) {
  // A lob client that describes its names and then neither sends a message
  // nor reads: its reports go by UDP, so no unsent data ever shows it.
  ProgramProcess program;
  ASSERT_TRUE(e2e::startProgram(program));
  ClientSwarm swarm(1);
  RawVrpnClient::Options lobProbe;
  lobProbe.path = RawVrpnClient::Path::Lob;
  swarm.add(lobProbe);  // pings, as a VRPN remote does
  ASSERT_TRUE(swarm.connectAll(20)) << program.stderrText();

  const int listener = e2e::listenTcp("127.0.0.1", 0);
  ASSERT_GE(listener, 0);
  const int udp = e2e::bindUdp("127.0.0.1", 0);
  ASSERT_GE(udp, 0);
  e2e::sendDatagram("127.0.0.1 " + std::to_string(e2e::localPort(listener)) + '\0');
  const int fd = e2e::acceptWithin(listener, 3.0);
  ASSERT_GE(fd, 0) << program.stderrText();
  e2e::sendAll(fd, e2e::cookie() + e2e::udpDescription(e2e::localPort(udp), "127.0.0.1") +
                       e2e::description(-1, 0, "Tracker0") + e2e::description(-2, 0, "vrpn_Tracker Pos_Quat"));
  const auto greeted = std::chrono::steady_clock::now();
  // The program's end of the stream, seen without reading a byte.
  auto closedByProgram = [&] {
    struct pollfd p = {fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  };
  const bool closed = swarm.runUntil(closedByProgram, 25);
  const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - greeted).count();
  std::printf("the silent lob link: %s %.2f s after its greeting\n", closed ? "closed" : "still open", after);
  EXPECT_TRUE(closed) << "the silent lob link is still open after " << after << " s";
  EXPECT_GE(after, 14.5) << "closed before its 15 s were up";
  EXPECT_TRUE(e2e::readableWithin(udp, 0.1)) << "it got no reports while it was open";
  // The lob client that pinged is still served.
  const int64_t t0 = ClientSwarm::nowUs();
  swarm.run(1.0);
  EXPECT_EQ(swarm.clients()[0]->state(), RawVrpnClient::State::Running) << swarm.clients()[0]->failure();
  EXPECT_EQ(swarm.summarize(t0, ClientSwarm::nowUs() - 300000).receiving, 1u);
  close(fd);
  close(udp);
  close(listener);
  EXPECT_EQ(program.stop(), 0) << program.stderrText();
}

}  // namespace
