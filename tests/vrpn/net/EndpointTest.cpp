// One vrpn_Endpoint on one end of a socket pair, the test playing the peer
// on the other: what the endpoint makes of a peer's UDP description.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "tests/vrpn/wire/WireTestSupport.h"
#include "vrpn/net/vrpn_Endpoint.h"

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
      {"127.0.0.1", 38822, true},
      {"evil.host", 38822, false},  // names are never looked up
      {"1.2.3", 38822, false},
      {"256.0.0.1", 38822, false},
      {"127.0.0.1 ", 38822, false},
      {"127.0.0.1", 0, false},
      {"127.0.0.1", 70000, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.channel, udpChannelAfterDescription(c.address, c.port)) << c.address << " port " << c.port;
  }
}

}  // namespace
