// The connection's persistent descriptor set (vrpn_Poller) as a caller sees
// it through vrpn_connection_wait_descriptor, and as the layer keeps it:
// changed only when links come and go or a link's wish to write changes,
// and still exact after links churn and descriptor numbers are reused.
#include <gtest/gtest.h>
#include <poll.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/vrpn/ConnectionTestSupport.h"
#include "vrpn/net/vrpn_ConnectionImpl.h"

using namespace conntest;

namespace {

// Whether `fd` is readable within `ms` (0: now).
bool readable(int fd, int ms) {
  struct pollfd p = {fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1 && (p.revents & POLLIN) != 0;
}

int countMessages(void* ud, vrpn_HANDLERPARAM) {
  ++*static_cast<int*>(ud);
  return 0;
}

class DescriptorSet : public ::testing::Test {
 protected:
  void SetUp() override {
    server = vrpn_create_server_connection("127.0.0.1:0");
    ASSERT_TRUE(server->doing_okay());
    port = vrpn_server_listen_port(server);
    sDev = server->register_sender("Dev");
    sA = server->register_message_type("A");
    server->register_handler(sA, countMessages, &received);
    wait = vrpn_connection_wait_descriptor(server);
    ASSERT_GE(wait, 0);
  }
  void TearDown() override { server->removeReference(); }
  const vrpn_Poller& set() const { return vrpn_ConnectionImpl::of(*server).poller(); }
  std::size_t links() const { return vrpn_ConnectionImpl::of(*server).endpoints().size(); }
  // A raw peer past the cookie that described sender Dev and type A as 0.
  RawTcp peer() {
    RawTcp raw = RawTcp::connectTo(port);
    EXPECT_TRUE(raw.valid());
    raw.sendAll(ourCookie() + description(-1, 0, "Dev") + description(-2, 0, "A"));
    return raw;
  }
  // Runs the server's mainloop whenever its descriptor says there is work,
  // until `done` (at most ~5 s). Only the descriptor wakes it: a socket
  // missing from the set is never serviced.
  bool serveUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) {
      if (readable(wait, 10)) server->mainloop();
    }
    return done();
  }
  std::string message(const std::string& payload) { return rawMessage(24 + payload.size(), 0, 0, payload); }

  vrpn_Connection* server = nullptr;
  unsigned short port = 0;
  vrpn_int32 sDev = -1, sA = -1;
  int wait = -1;
  int received = 0;
};

TEST_F(DescriptorSet, TheWaitDescriptorIsReadableWhileTheConnectionHasWork) {
  server->mainloop();
  EXPECT_FALSE(readable(wait, 0)) << "an idle server";
  RawTcp raw = RawTcp::connectTo(port);
  ASSERT_TRUE(raw.valid());
  EXPECT_TRUE(readable(wait, 5000)) << "a client waits to be accepted";
  ASSERT_TRUE(serveUntil([&] { return links() == 1; }));
  raw.sendAll(ourCookie() + description(-1, 0, "Dev") + description(-2, 0, "A"));
  ASSERT_TRUE(serveUntil([&] { return server->connected(); }));
  for (int i = 0; i < 3; ++i) server->mainloop();
  EXPECT_FALSE(readable(wait, 0)) << "everything read and sent";

  raw.sendAll(message("hello"));
  EXPECT_TRUE(readable(wait, 5000)) << "the peer's message waits";
  ASSERT_TRUE(serveUntil([&] { return received == 1; }));
  EXPECT_FALSE(readable(wait, 0));
}

TEST_F(DescriptorSet, TheSetChangesOnlyWhenLinksComeAndGoOrAWishToWriteChanges) {
  const std::size_t listenerSockets = set().size();
  EXPECT_EQ(2u, listenerSockets) << "the TCP listener and the lob socket";
  std::vector<RawTcp> peers;
  for (int i = 0; i < 3; ++i) peers.push_back(peer());
  ASSERT_TRUE(serveUntil([&] { return links() == 3 && vrpn_ConnectionImpl::of(*server).connected(); }));
  for (int i = 0; i < 20; ++i) server->mainloop();
  EXPECT_EQ(listenerSockets + 3, set().size());

  const std::size_t settled = set().changes();
  for (int i = 0; i < 200; ++i) server->mainloop();
  EXPECT_EQ(settled, set().changes()) << "idle turns leave the set alone";
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(0, server->pack_message(8, timeval{1, 0}, sA, sDev, "12345678", vrpn_CONNECTION_RELIABLE));
    server->mainloop();
  }
  EXPECT_EQ(settled, set().changes()) << "what the kernel takes at once needs no wish to write";

  // The first peer stops reading: its stream fills and the link waits to write.
  std::string big(60000, 'b');
  for (int i = 0; i < 12; ++i) {
    ASSERT_EQ(0, server->pack_message(static_cast<vrpn_uint32>(big.size()), timeval{2, 0}, sA, sDev, big.data(),
                                      vrpn_CONNECTION_RELIABLE));
    server->mainloop();
    for (std::size_t p = 1; p < peers.size(); ++p) peers[p].readAvailable();
  }
  const vrpn_Endpoint& stalled = *vrpn_ConnectionImpl::of(*server).endpoints().front();
  ASSERT_GT(stalled.pendingTcpBytes(), 0u);
  EXPECT_EQ(settled + 1, set().changes()) << "one change: the stalled link waits to write";
  EXPECT_FALSE(readable(wait, 0)) << "a full stream is no work";

  // It reads again: the descriptor wakes the caller until all is sent.
  ASSERT_TRUE(serveUntil([&] {
    for (RawTcp& p : peers) p.readAvailable();
    return stalled.pendingTcpBytes() == 0;
  }));
  server->mainloop();
  EXPECT_EQ(settled + 2, set().changes()) << "and one more when everything is sent";

  peers.clear();
  ASSERT_TRUE(serveUntil([&] { return links() == 0; }));
  EXPECT_EQ(listenerSockets, set().size());
}

TEST_F(DescriptorSet, LinksThatChurnLeaveEveryLiveLinkInTheSet) {
  // Closing one link and opening the next hands out the same descriptor
  // numbers again; every live link must still wake the server.
  std::vector<std::unique_ptr<RawTcp>> live;
  for (int round = 0; round < 30; ++round) {
    live.push_back(std::make_unique<RawTcp>(peer()));
    live.push_back(std::make_unique<RawTcp>(peer()));
    ASSERT_TRUE(serveUntil([&] { return links() == live.size(); })) << "round " << round;
    live.erase(live.begin() + (round % static_cast<int>(live.size())));
    ASSERT_TRUE(serveUntil([&] { return links() == live.size(); })) << "round " << round;
  }
  EXPECT_EQ(2u + live.size(), set().size());
  const int before = received;
  for (auto& p : live) ASSERT_TRUE(p->sendAll(message("x")));
  EXPECT_TRUE(serveUntil([&] { return received == before + static_cast<int>(live.size()); }))
      << received - before << " of " << live.size() << " links were heard";
}

TEST(DescriptorSetOfAClient, WakesForTheServersCallBackAndItsData) {
  vrpn_Connection* server = vrpn_create_server_connection("127.0.0.1:0");
  ASSERT_TRUE(server->doing_okay());
  const std::string name = "Dev@127.0.0.1:" + std::to_string(vrpn_server_listen_port(server));
  vrpn_Connection* client = vrpn_get_connection_by_name(name.c_str(), NULL, NULL, NULL, NULL, NULL, true);
  ASSERT_NE(nullptr, client);
  const int clientWait = vrpn_connection_wait_descriptor(client);
  ASSERT_GE(clientWait, 0);
  vrpn_int32 sDev = server->register_sender("Dev");
  vrpn_int32 sA = server->register_message_type("A");
  int heard = 0;
  client->register_handler(client->register_message_type("A"), countMessages, &heard);
  // The client runs only when its descriptor says so.
  auto run = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); ++i) {
      server->mainloop();
      if (readable(clientWait, 5)) client->mainloop();
    }
    return done();
  };
  client->mainloop();  // sends the lob request; the call back wakes it
  ASSERT_TRUE(run([&] { return client->connected() && server->connected(); }));
  ASSERT_TRUE(run([&] {
    server->pack_message(1, timeval{1, 0}, sA, sDev, "x", vrpn_CONNECTION_LOW_LATENCY);
    return heard > 0;
  })) << "a datagram on the UDP channel wakes it";
  client->removeReference();
  server->removeReference();
  EXPECT_EQ(-1, vrpn_connection_wait_descriptor(nullptr));
}

}  // namespace
