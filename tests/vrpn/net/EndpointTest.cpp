// One vrpn_Endpoint on one end of a socket pair, the test playing the peer
// on the other: what the endpoint makes of a peer's UDP description, how
// long it waits for a cookie and for a first message, a connect that meets
// itself, and which link a full server gives up for a new one.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/vrpn/wire/WireTestSupport.h"
#include "vrpn/net/vrpn_AdmissionPolicy.h"
#include "vrpn/net/vrpn_Endpoint.h"
#include "vrpn/net/vrpn_Poller.h"

using namespace conntest;

namespace {

// The peer's cookie, then its UDP description: "send low-latency data to
// `address`, port `port`".
bool udpChannelAfterDescription(const std::string& address, vrpn_int32 port) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return false;
  vrpn_TypeDispatcher dispatcher;
  auto now = vrpn_Endpoint::Clock::now();
  vrpn_Endpoint ep(dispatcher, vrpn_Socket(fds[0]), 0x7f000001, 1, false, false, now);
  std::string payload = address + std::string(1, '\0');
  std::string stream = ourCookie() + rawMessage(static_cast<uint32_t>(24 + payload.size()), port,
                                                vrpn_CONNECTION_UDP_DESCRIPTION, payload);
  bool sent = send(fds[1], stream.data(), stream.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(stream.size());
  ep.service(nullptr, now);
  bool connected = ep.state() == vrpn_Endpoint::Connected;
  bool udp = ep.hasUdpOut();
  close(fds[1]);
  EXPECT_TRUE(sent && connected) << address;
  return udp;
}

TEST(VrpnEndpoint, UdpChannelOnlyForADottedQuadAndAPort) {
  struct Case {
    const char* address;
    vrpn_int32 port;
    bool channel;
  } cases[] = {
      {"127.0.0.1", 38822, true}, {"evil.host", 38822, false},  // names are never looked up
      {"1.2.3", 38822, false},    {"256.0.0.1", 38822, false}, {"127.0.0.1 ", 38822, false},
      {"127.0.0.1", 0, false},    {"127.0.0.1", 70000, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.channel, udpChannelAfterDescription(c.address, c.port)) << c.address << " port " << c.port;
  }
}

// An endpoint on an accepted stream (our cookie sent) whose peer at
// `address` has sent `bytes`; the peer's end is closed once they were read.
// `lob`: a server's lob link (a UDP channel, and requireStreamMessage()).
std::unique_ptr<vrpn_Endpoint> linkAfter(vrpn_TypeDispatcher& d, const std::string& bytes,
                                         vrpn_Endpoint::Clock::time_point now, bool lob = false,
                                         uint32_t address = 0x7f000001) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return nullptr;
  std::unique_ptr<vrpn_Endpoint> ep(new vrpn_Endpoint(d, vrpn_Socket(fds[0]), address, 1, false, !lob, now));
  if (lob) ep->requireStreamMessage();
  if (!bytes.empty()) {
    send(fds[1], bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ep->service(nullptr, now);
  }
  close(fds[1]);
  return ep;
}

TEST(VrpnEndpoint, WaitsThreeSecondsForTheCookieAndFifteenForAFirstMessage) {
  vrpn_TypeDispatcher d;
  d.addSender("VRPN Control");
  // What a VRPN remote sends over lob: its UDP description, its names, and
  // a ping (the ping's type described as id 0, sent by sender 0).
  const std::string udp = std::string("127.0.0.1") + '\0';
  const std::string setup =
      ourCookie() + rawMessage(static_cast<uint32_t>(24 + udp.size()), 38822, vrpn_CONNECTION_UDP_DESCRIPTION, udp) +
      description(-1, 0, "Tracker0") + description(-2, 0, "vrpn_Base ping_message");
  const std::string ping = rawMessage(24, 0, 0, "");
  const auto t0 = vrpn_Endpoint::Clock::now();
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    std::string bytes;
    int waitedMs;
    vrpn_Endpoint::State expect;
    vrpn_Endpoint::LinkBreak why;
    bool lob = false;
  } cases[] = {
      {"no cookie yet", "", 3000, vrpn_Endpoint::Handshake, vrpn_Endpoint::LinkBreak::None},
      {"half a cookie", ourCookie().substr(0, 12), 3001, vrpn_Endpoint::Broken,
       vrpn_Endpoint::LinkBreak::HandshakeTimedOut},
      {"cookie, then silence", ourCookie(), 15000, vrpn_Endpoint::Connected, vrpn_Endpoint::LinkBreak::None},
      {"cookie, then silence for too long", ourCookie(), 15001, vrpn_Endpoint::Broken,
       vrpn_Endpoint::LinkBreak::SilentAfterCookie},
      {"cookie and a description, then silence", ourCookie() + description(-1, 0, "VRPN Control"), 3600 * 1000,
       vrpn_Endpoint::Connected, vrpn_Endpoint::LinkBreak::None},
      // A server's lob link: its reports go by UDP, so only its stream shows
      // that its peer is there; descriptions alone do not.
      {"lob: cookie and descriptions, then silence", setup, 15000, vrpn_Endpoint::Connected,
       vrpn_Endpoint::LinkBreak::None, true},
      {"lob: cookie and descriptions, then silence for too long", setup, 15001, vrpn_Endpoint::Broken,
       vrpn_Endpoint::LinkBreak::SilentAfterCookie, true},
      {"lob: a ping as well", setup + ping, 3600 * 1000, vrpn_Endpoint::Connected, vrpn_Endpoint::LinkBreak::None,
       true},
      {"lob: a ping first", ourCookie() + ping, 3600 * 1000, vrpn_Endpoint::Connected, vrpn_Endpoint::LinkBreak::None,
       true},
  };
  for (const Case& c : cases) {
    std::unique_ptr<vrpn_Endpoint> ep = linkAfter(d, c.bytes, t0, c.lob);
    ASSERT_TRUE(ep) << c.name;
    ep->checkTimeouts(t0 + milliseconds(c.waitedMs));
    EXPECT_EQ(c.expect, ep->state()) << c.name;
    EXPECT_EQ(c.why, ep->linkBreak()) << c.name << ": " << ep->brokenReason();
  }
}

TEST(VrpnEndpoint, AConnectThatMeetsItselfIsClosed) {
  // A socket bound to a free port and connected to that same port: TCP's
  // simultaneous open makes it a link to itself, as a call-back to a free
  // port of the ephemeral range sometimes is.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
  socklen_t len = sizeof a;
  ASSERT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len));
  connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  vrpn_TypeDispatcher d;
  const auto now = vrpn_Endpoint::Clock::now();
  vrpn_Endpoint ep(d, vrpn_Socket(fd), 0x7f000001, ntohs(a.sin_port), true, false, now);
  vrpn_Poller poller;
  ASSERT_TRUE(poller.valid()) << poller.error();
  for (int turn = 0; turn < 100 && ep.state() != vrpn_Endpoint::Broken; ++turn) {
    ep.watch(poller);
    poller.wait(20);
    ep.service(&poller, now);
  }
  EXPECT_EQ(vrpn_Endpoint::Broken, ep.state());
  EXPECT_EQ(vrpn_Endpoint::LinkBreak::ConnectedToItself, ep.linkBreak()) << ep.brokenReason();
  EXPECT_FALSE(ep.wasConnected());
}

TEST(VrpnAdmissionPolicy, TheOldestLinkBeforeItsCookieMakesRoomForANewOne) {
  vrpn_TypeDispatcher d;
  d.addSender("VRPN Control");
  const auto now = vrpn_Endpoint::Clock::now();  // when every link was made
  const std::string greeted = ourCookie() + description(-1, 0, "VRPN Control");
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    int broken, greetedLinks, waiting;  // in this order in the table
    int waitedMs;                       // how long the waiting ones have waited
    bool room;
    int evicted;  // index of the link given up, -1: none
  } cases[] = {
      {"room for more", 0, 10, vrpn_MAX_LINKS_BEFORE_COOKIE - 1, 5000, true, -1},
      {"as many waiting for too long as allowed", 0, 10, vrpn_MAX_LINKS_BEFORE_COOKIE, vrpn_COOKIE_GRACE_MS + 1, true,
       10},
      {"a burst of new links within their grace", 0, 10, 200, vrpn_COOKIE_GRACE_MS, true, -1},
      {"a full table", 0, vrpn_MAX_ENDPOINTS - 20, 20, 0, true, vrpn_MAX_ENDPOINTS - 20},
      {"broken links take no slot", 40, vrpn_MAX_ENDPOINTS - 1, 0, 0, true, -1},
      {"every slot past its cookie", 0, vrpn_MAX_ENDPOINTS, 0, 0, false, -1},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<vrpn_Endpoint>> links;
    for (int i = 0; i < c.broken; ++i) links.push_back(linkAfter(d, "GET / HTTP/1.0\r\n\r\n      ", now));
    for (int i = 0; i < c.greetedLinks; ++i) links.push_back(linkAfter(d, greeted, now));
    for (int i = 0; i < c.waiting; ++i) links.push_back(linkAfter(d, ourCookie().substr(0, 5), now));
    std::vector<vrpn_Endpoint::State> before;
    for (auto& l : links) before.push_back(l->state());
    EXPECT_EQ(c.room, vrpn_AdmissionPolicy::makeRoom(links, 0x7f000001, now + milliseconds(c.waitedMs))) << c.name;
    for (std::size_t i = 0; i < links.size(); ++i) {
      const bool evicted = c.evicted >= 0 && static_cast<int>(i) == c.evicted + c.broken;
      EXPECT_EQ(evicted ? vrpn_Endpoint::Broken : before[i], links[i]->state()) << c.name << ", link " << i;
      if (evicted) {
        EXPECT_EQ(vrpn_Endpoint::LinkBreak::Evicted, links[i]->linkBreak()) << c.name;
      }
    }
  }
}

TEST(VrpnAdmissionPolicy, AFullTableOfOneAddressMakesRoomForAnotherAddress) {
  vrpn_TypeDispatcher d;
  d.addSender("VRPN Control");
  const auto now = vrpn_Endpoint::Clock::now();
  const std::string greeted = ourCookie() + description(-1, 0, "VRPN Control");
  std::vector<std::unique_ptr<vrpn_Endpoint>> links;
  for (int i = 0; i < vrpn_MAX_ENDPOINTS; ++i) links.push_back(linkAfter(d, greeted, now, false, 0x7f000002));
  EXPECT_FALSE(vrpn_AdmissionPolicy::makeRoom(links, 0x7f000002, now)) << "the same address";
  ASSERT_TRUE(vrpn_AdmissionPolicy::makeRoom(links, 0x7f000001, now));
  ASSERT_EQ(vrpn_Endpoint::Broken, links[0]->state());
  EXPECT_EQ(vrpn_Endpoint::LinkBreak::EvictedForFairShare, links[0]->linkBreak());
  EXPECT_EQ("given up for a client from 127.0.0.1 (all 256 slots were taken, 256 of them by 127.0.0.2)",
            links[0]->brokenReason());
  for (std::size_t i = 1; i < links.size(); ++i) EXPECT_EQ(vrpn_Endpoint::Connected, links[i]->state()) << i;
}

}  // namespace
