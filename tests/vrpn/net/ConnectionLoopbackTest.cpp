// Our server and our clients in one process on 127.0.0.1 (ephemeral ports),
// plus hand-made hostile peers on raw sockets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <sstream>

#include "tests/vrpn/ConnectionTestSupport.h"
#include "vrpn/net/vrpn_ConnectionImpl.h"

using namespace conntest;

namespace {

// What collect has received. The vectors run in parallel, index i being the same message in each,
// as long as collect fills them; a handler that appends to payloads alone still makes count()
// right but leaves nothing in the other two. Setting returnValue to -1 turns collect into a
// handler that reports an error.
struct Inbox {
  std::vector<std::string> payloads;
  std::vector<vrpn_int32> senders;
  std::vector<timeval> times;
  int returnValue = 0;
  int count() const { return static_cast<int>(payloads.size()); }
};

int collect(void* ud, vrpn_HANDLERPARAM p) {
  Inbox* in = static_cast<Inbox*>(ud);
  // A message without payload may come with a null buffer, which std::string must not be given,
  // hence the empty literal. The explicit length keeps zero bytes inside a payload.
  in->payloads.emplace_back(p.buffer ? p.buffer : "", static_cast<std::size_t>(p.payload_len));
  in->senders.push_back(p.sender);
  in->times.push_back(p.msg_time);
  return in->returnValue;
}

// Counts the four connection events. Each counter's own address is the userdata of its handler, so
// one function serves all four, and the struct must stay in place as long as the connection may
// call it. With six clients coming and going, got and dropped reach 6 while gotFirst and
// droppedLast stay at 1.
struct Events {
  int gotFirst = 0, got = 0, dropped = 0, droppedLast = 0;
  void attach(vrpn_Connection* c) {
    c->register_handler(c->register_message_type(vrpn_got_first_connection), bump, &gotFirst);
    c->register_handler(c->register_message_type(vrpn_got_connection), bump, &got);
    c->register_handler(c->register_message_type(vrpn_dropped_connection), bump, &dropped);
    c->register_handler(c->register_message_type(vrpn_dropped_last_connection), bump, &droppedLast);
  }
  static int bump(void* ud, vrpn_HANDLERPARAM p) {
    EXPECT_EQ(0, p.sender);  // "VRPN Control"
    EXPECT_EQ(0, p.payload_len);
    ++*static_cast<int*>(ud);
    return 0;
  }
};

timeval stamp(long sec, long usec) {
  timeval t;
  t.tv_sec = sec;
  t.tv_usec = usec;
  return t;
}

// Owns connections and drops their references at the end of a test.
struct Conn {
  vrpn_Connection* c = nullptr;
  Conn() = default;
  explicit Conn(vrpn_Connection* x) : c(x) {}
  // A copy would hold the same pointer and remove the same reference a second time in its
  // destructor.
  Conn(const Conn&) = delete;
  ~Conn() { reset(); }
  // The argument is evaluated before the old reference is dropped, so a new server made in the
  // call exists beside the old one for a moment. To open a server on the port the old one still
  // holds, call reset() by itself first, as the restart test does.
  void reset(vrpn_Connection* x = nullptr) {
    if (c) c->removeReference();
    c = x;
  }
  vrpn_Connection* operator->() const { return c; }
  vrpn_Connection* get() const { return c; }
};

std::string clientName(const char* device, bool tcpOnly, unsigned short port) {
  return std::string(device) + (tcpOnly ? "@tcp://127.0.0.1:" : "@127.0.0.1:") + std::to_string(port);
}

// The last argument forces a connection of its own. Without it, clients of the same location would
// share one object and a test with several clients would have only one link. The caller owns the
// returned reference.
vrpn_Connection* newClient(const char* device, bool tcpOnly, unsigned short port) {
  return vrpn_get_connection_by_name(clientName(device, tcpOnly, port).c_str(), NULL, NULL, NULL, NULL, NULL, true);
}

class Paths : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    server.reset(vrpn_create_server_connection("127.0.0.1:0"));
    ASSERT_TRUE(server->doing_okay());
    port = vrpn_server_listen_port(server.get());
    ASSERT_NE(0, port);
  }
  bool tcpOnly() const { return GetParam(); }
  Conn server;
  unsigned short port = 0;
};

// Replaces the default index in the test name, so a failure reads Both/Paths.<test>/Tcp or
// Both/Paths.<test>/Lob.
std::string pathName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Tcp" : "Lob"; }

TEST_P(Paths, ConnectsAndExchangesInBothDirectionsWithTranslatedIds) {
  vrpn_int32 sTracker = server->register_sender("Tracker0");
  vrpn_int32 sA = server->register_message_type("A");
  vrpn_int32 sB = server->register_message_type("B");
  Events serverEvents, clientEvents;
  serverEvents.attach(server.get());

  Conn client(newClient("Tracker0", tcpOnly(), port));
  ASSERT_NE(nullptr, client.get());
  // Other names first, so the client's ids differ from the server's.
  client->register_sender("Other");
  // B before A is the reverse of the server's order. If an id went through untranslated, a message
  // of one type would reach the handler of the other.
  vrpn_int32 cB = client->register_message_type("B");
  vrpn_int32 cA = client->register_message_type("A");
  vrpn_int32 cTracker = client->register_sender("Tracker0");
  ASSERT_NE(sA, cA);
  ASSERT_NE(sTracker, cTracker);
  clientEvents.attach(client.get());
  Inbox atClient, atServer;
  client->register_handler(cA, collect, &atClient, cTracker);
  server->register_handler(sB, collect, &atServer);

  ASSERT_TRUE(pumpUntil({server.get(), client.get()}, [&] { return client->connected() && server->connected(); }));
  EXPECT_EQ(1, serverEvents.gotFirst);
  EXPECT_EQ(1, serverEvents.got);
  EXPECT_EQ(1, clientEvents.gotFirst);
  EXPECT_EQ(1, clientEvents.got);
  // This refers to the server's own list of links, not a copy, so the conditions below see the
  // changes each pump makes.
  const auto& eps = vrpn_ConnectionImpl::of(*server.get()).endpoints();
  ASSERT_EQ(1u, eps.size());
  if (tcpOnly()) {
    // Absence can't be waited for, so both sides first get 100 ms in which a UDP path could have
    // come up.
    pumpFor({server.get(), client.get()}, 100);
    EXPECT_FALSE(eps[0]->hasUdpOut()) << "everything over TCP on the tcp:// path";
  } else {
    EXPECT_TRUE(pumpUntil({server.get(), client.get()}, [&] { return eps[0]->hasUdpOut(); }))
        << "low-latency data goes over UDP on the lob path";
  }

  // The odd time stamp is checked on arrival: the receiver must see the sender's time and not the
  // time of delivery.
  ASSERT_EQ(0, server->pack_message(5, stamp(1234, 5678), sA, sTracker, "hello", vrpn_CONNECTION_LOW_LATENCY));
  if (!tcpOnly()) {
    const auto& cEps = vrpn_ConnectionImpl::of(*client.get()).endpoints();
    // The server having its UDP path says nothing about the client's direction, so that one is
    // awaited separately. The size test comes first because the list may still be empty when it is
    // indexed.
    ASSERT_TRUE(pumpUntil({server.get(), client.get()}, [&] { return cEps.size() == 1 && cEps[0]->hasUdpOut(); }));
  }
  // Low latency: over UDP in this direction too on the lob path.
  ASSERT_EQ(0, client->pack_message(3, stamp(9, 1), cB, cTracker, "abc", vrpn_CONNECTION_LOW_LATENCY));
  ASSERT_TRUE(pumpUntil({server.get(), client.get()}, [&] { return atClient.count() == 1 && atServer.count() == 1; }));
  EXPECT_EQ("hello", atClient.payloads[0]);
  EXPECT_EQ(1234, atClient.times[0].tv_sec);
  EXPECT_EQ(5678, atClient.times[0].tv_usec);
  // Each side sees its own id for Tracker0: sent as sTracker, it arrives here as cTracker, and the
  // other way round at the server.
  EXPECT_EQ(cTracker, atClient.senders[0]);
  EXPECT_EQ("abc", atServer.payloads[0]);
  EXPECT_EQ(sTracker, atServer.senders[0]);
  EXPECT_STREQ("Tracker0", server->sender_name(atServer.senders[0]));
}

// Takes the server away under a connected client and starts another on the same port. The client
// object, its ids and its handlers live through this; only the link is replaced.
TEST_P(Paths, ReconnectsAfterTheServerRestartsWithStableIds) {
  vrpn_int32 sA = server->register_message_type("A");
  vrpn_int32 sDev = server->register_sender("Dev");
  Conn client(newClient("Dev", tcpOnly(), port));
  vrpn_int32 cA = client->register_message_type("A");
  Events clientEvents;
  clientEvents.attach(client.get());
  Inbox inbox;
  client->register_handler(cA, collect, &inbox);
  ASSERT_TRUE(pumpUntil({server.get(), client.get()}, [&] { return client->connected(); }));

  server.reset();  // the server program exits
  ASSERT_TRUE(pumpUntil({client.get()}, [&] { return clientEvents.dropped == 1; }));
  EXPECT_EQ(1, clientEvents.droppedLast);
  EXPECT_FALSE(client->connected());
  pumpFor({client.get()}, 300);  // a retry or two finds nobody

  // The client goes on trying the address it was made with, so the new server has to take the old
  // port number instead of an ephemeral one.
  std::string again = "127.0.0.1:" + std::to_string(port);
  server.reset(vrpn_create_server_connection(again.c_str()));
  ASSERT_TRUE(server->doing_okay()) << "the restarted server must bind its port again at once";
  sDev = server->register_sender("Dev");
  sA = server->register_message_type("A");
  ASSERT_TRUE(pumpUntil(
      {server.get(), client.get()}, [&] { return client->connected() && server->connected(); }, 8000));
  // One event for each link: the first connection and the one after the restart. The handlers were
  // registered once, so this also shows that they survive the drop.
  EXPECT_EQ(2, clientEvents.got);
  // Asking for a known name returns its existing id. The handler registered under cA before the
  // restart can therefore still receive the new server's A messages.
  EXPECT_EQ(cA, client->register_message_type("A"));
  server->pack_message(2, stamp(1, 0), sA, sDev, "ok", vrpn_CONNECTION_RELIABLE);
  ASSERT_TRUE(pumpUntil({server.get(), client.get()}, [&] { return inbox.count() == 1; }));
  EXPECT_EQ("ok", inbox.payloads[0]);
}

INSTANTIATE_TEST_SUITE_P(Both, Paths, ::testing::Bool(), pathName);

// A server with one sender, Dev, and one message type, A, whose connection events are counted.
// Tests attach real clients with connectClient or hand-written byte streams with rawPeer, then
// pump the server in the test's own thread; nothing moves unless somebody pumps.
class Server : public ::testing::Test {
 protected:
  void SetUp() override {
    server.reset(vrpn_create_server_connection("127.0.0.1:0"));
    port = vrpn_server_listen_port(server.get());
    ASSERT_NE(0, port);
    sDev = server->register_sender("Dev");
    sA = server->register_message_type("A");
    events.attach(server.get());
  }
  // A real client that counts the A messages it receives.
  struct Client {
    Conn conn;
    Inbox inbox;
  };
  // Waits until the client sees its link, which may be before the server has counted it; a test
  // that relies on events must pump for that as well. A name in extraFirst is registered ahead of
  // A and so shifts the client's id for A. The Client is on the heap because its handler keeps the
  // address of the inbox.
  std::unique_ptr<Client> connectClient(bool tcpOnly, const char* extraFirst = nullptr) {
    std::unique_ptr<Client> cl(new Client);
    cl->conn.reset(newClient("Dev", tcpOnly, port));
    if (extraFirst) cl->conn->register_message_type(extraFirst);
    cl->conn->register_handler(cl->conn->register_message_type("A"), collect, &cl->inbox);
    EXPECT_TRUE(pumpUntil({server.get(), cl->conn.get()}, [&] { return cl->conn->connected(); }));
    return cl;
  }
  // A raw peer that has exchanged cookies and described sender Dev (0) and type A (0).
  RawTcp rawPeer() {
    RawTcp raw = RawTcp::connectTo(port);
    EXPECT_TRUE(raw.valid());
    raw.sendAll(ourCookie() + description(-1, 0, "Dev") + description(-2, 0, "A"));
    return raw;
  }
  Conn server;
  unsigned short port = 0;
  vrpn_int32 sDev = -1, sA = -1;
  Events events;
};

TEST_F(Server, DeliversLocallyDuringPackAndInTheSameOrderRemotely) {
  // State for the handler below, which captures nothing so that it can be passed as a plain
  // function pointer and gets this struct as userdata instead.
  struct Echo {
    vrpn_Connection* c;
    vrpn_int32 type, sender, answer;
    std::vector<std::string> seen;
  } echo{server.get(), sA, sDev, server->register_message_type("Answer"), {}};
  auto handler = [](void* ud, vrpn_HANDLERPARAM p) -> int {
    Echo* e = static_cast<Echo*>(ud);
    e->seen.emplace_back(p.buffer, static_cast<std::size_t>(p.payload_len));
    // A local handler that itself sends: its message goes out right after.
    if (e->seen.back() == "2")
      e->c->pack_message(4, p.msg_time, e->answer, e->sender, "2ack", vrpn_CONNECTION_RELIABLE);
    return 0;
  };
  server->register_handler(sA, handler, &echo, sDev);
  auto cl = connectClient(false);
  Inbox answers;
  cl->conn->register_handler(cl->conn->register_message_type("Answer"), collect, &answers);
  pumpFor({server.get(), cl->conn.get()}, 50);  // the client's late description reaches the server

  Inbox order;
  // Stores payloads only, since the test compares nothing but their order across the two types.
  auto both = [](void* ud, vrpn_HANDLERPARAM p) -> int {
    static_cast<Inbox*>(ud)->payloads.emplace_back(p.buffer, static_cast<std::size_t>(p.payload_len));
    return 0;
  };
  // Registered only after the client has connected, so messages delivered while the link came up
  // are not in the list.
  cl->conn->register_handler(vrpn_ANY_TYPE, both, &order);
  for (const char* m : {"1", "2", "3"}) {
    // For "2" the handler packs an answer as well, but that has another type, so echo.seen still
    // grows by exactly one per round.
    std::size_t before = echo.seen.size();
    ASSERT_EQ(0, server->pack_message(1, stamp(5, 0), sA, sDev, m, vrpn_CONNECTION_RELIABLE));
    ASSERT_EQ(before + 1, echo.seen.size()) << "delivered during pack_message";
    EXPECT_EQ(m, echo.seen.back());
  }
  ASSERT_TRUE(pumpUntil({server.get(), cl->conn.get()}, [&] { return order.count() == 4; }));
  // The answer is packed while pack_message for "2" is still running. It can follow "2" at the
  // client only if a message takes its place in the outgoing stream ahead of whatever its local
  // handlers send.
  EXPECT_EQ((std::vector<std::string>{"1", "2", "2ack", "3"}), order.payloads);
  EXPECT_EQ(1, answers.count());
}

TEST_F(Server, ManyClientsEachWithTheirOwnMappingAndOwnFate) {
  std::vector<std::unique_ptr<Client>> clients;
  // Clients 1 to 5 register one more type before A, so their id for A is not the one client 0 uses
  // and the server must keep a mapping for each link.
  const char* extras[] = {nullptr, "x1", "x2", "x3", "x4", "x5"};
  for (int i = 0; i < 6; ++i) clients.push_back(connectClient(i % 2 == 0, extras[i]));
  ASSERT_TRUE(pumpUntil({server.get()}, [&] { return events.got == 6; }));
  EXPECT_EQ(1, events.gotFirst);
  server->pack_message(3, stamp(1, 0), sA, sDev, "one", vrpn_CONNECTION_LOW_LATENCY);
  // Only the server is in the pump list. The clients are run from inside the condition, because
  // some entries become null later and must be skipped.
  auto pumpAll = [&](const std::function<bool()>& done) {
    return pumpUntil({server.get()}, [&] {
      for (auto& c : clients) {
        if (c) c->conn->mainloop();
      }
      return done();
    });
  };
  ASSERT_TRUE(pumpAll([&] {
    for (auto& c : clients) {
      // Testing for exactly one also catches duplicates: a client that got the message twice would
      // keep the condition false until the time is up.
      if (c->inbox.count() != 1) return false;
    }
    return true;
  }));

  clients[1].reset();  // one client program goes away
  clients[4].reset();
  ASSERT_TRUE(pumpAll([&] { return events.dropped == 2; }));
  EXPECT_EQ(0, events.droppedLast);
  EXPECT_TRUE(server->connected());
  server->pack_message(3, stamp(2, 0), sA, sDev, "two", vrpn_CONNECTION_LOW_LATENCY);
  ASSERT_TRUE(pumpAll([&] {
    for (auto& c : clients) {
      if (c && c->inbox.count() != 2) return false;
    }
    return true;
  }));
  clients.clear();
  ASSERT_TRUE(pumpUntil({server.get()}, [&] { return events.dropped == 6; }));
  // Six links have gone, two earlier and four now, but the last-connection event comes only when
  // none is left.
  EXPECT_EQ(1, events.droppedLast);
  EXPECT_FALSE(server->connected());
}

TEST_F(Server, PeerThatVanishesMidMessageLosesOnlyItsLink) {
  auto good = connectClient(true);
  RawTcp raw = rawPeer();
  // The first argument is the length written in the header: 24 + 40 = 64 bytes. Of these the peer
  // sends 30, the header and 6 bytes of payload.
  std::string msg = rawMessage(24 + 40, 0, 0, std::string(40, 'p'));
  raw.sendAll(msg.substr(0, 30));  // header and a little payload
  // Two events: the good client and the raw peer, whose cookie counts as a connection although its
  // message is incomplete.
  ASSERT_TRUE(pumpUntil({server.get(), good->conn.get()}, [&] { return events.got == 2; }));
  pumpFor({server.get(), good->conn.get()}, 100);  // the loop keeps running with half a message buffered
  EXPECT_EQ(0, events.dropped);
  raw.close();
  ASSERT_TRUE(pumpUntil({server.get(), good->conn.get()}, [&] { return events.dropped == 1; }));
  server->pack_message(2, stamp(1, 0), sA, sDev, "hi", vrpn_CONNECTION_RELIABLE);
  ASSERT_TRUE(pumpUntil({server.get(), good->conn.get()}, [&] { return good->inbox.count() == 1; }));
  EXPECT_TRUE(server->connected());
}

// One peer reads nothing while another reads on. The server may queue only so much for the slow
// one and then has to drop it, without losing or delaying the other's messages for good.
TEST_F(Server, ReaderThatStopsIsDroppedAndOthersGetEverything) {
  auto good = connectClient(true);
  RawTcp stalled = rawPeer();  // never reads what the server sends
  ASSERT_TRUE(pumpUntil({server.get(), good->conn.get()}, [&] { return events.got == 2; }));
  std::string big(60000, 'b');
  const int kMessages = 400;  // 24 MB: more than kernel buffers plus our bound
  // Each message is followed by a turn of the server and of the good client, so that client's
  // queue keeps draining while the stalled peer's only grows.
  for (int i = 0; i < kMessages; ++i) {
    ASSERT_EQ(0, server->pack_message(static_cast<vrpn_uint32>(big.size()), stamp(i, 0), sA, sDev, big.data(),
                                      vrpn_CONNECTION_RELIABLE));
    server->mainloop();
    good->conn->mainloop();
  }
  ASSERT_TRUE(pumpUntil(
      {server.get(), good->conn.get()}, [&] { return good->inbox.count() == kMessages; }, 20000));
  EXPECT_EQ(1, events.dropped) << "the stalled reader, and only it";
  EXPECT_TRUE(good->conn->connected());
  // Contents are compared, not just counted: a write that the socket took only in part and that
  // was resumed at the wrong place would show up here.
  for (const std::string& p : good->inbox.payloads) ASSERT_EQ(big, p);
}

// One row of the table below: the bytes a peer sends and whether the server must close the link
// for it. With raw set, the bytes are the first the server sees, in place of a cookie.
struct Hostile {
  const char* what;
  std::string bytes;  // sent after a valid cookie and descriptions unless `raw`
  bool dropped;
  bool raw;
};

// GoogleTest finds this by its name and argument type and prints the row's label instead of the
// bytes of the struct.
void PrintTo(const Hostile& h, std::ostream* os) { *os << h.what; }

class HostileInput : public Server, public ::testing::WithParamInterface<Hostile> {};

// Besides the peer under test a good client is connected throughout, and it must get a message
// afterwards whatever the peer did.
TEST_P(HostileInput, OnlyTheOffenderIsDropped) {
  auto good = connectClient(false);
  RawTcp peer = RawTcp::connectTo(port);
  ASSERT_TRUE(peer.valid());
  const Hostile& h = GetParam();
  peer.sendAll(h.raw ? h.bytes : ourCookie() + description(-1, 0, "Dev") + description(-2, 0, "A") + h.bytes);
  // The two cases use the wait differently. A peer to be dropped has up to 5 s to see its link
  // closed; for one to be kept the full 300 ms must pass without that, so closed stays false.
  bool closed = pumpUntil(
      {server.get(), good->conn.get()}, [&] { return !peer.readAvailable(); }, h.dropped ? 5000 : 300);
  EXPECT_EQ(h.dropped, closed) << h.what;
  server->pack_message(2, stamp(1, 0), sA, sDev, "ok", vrpn_CONNECTION_LOW_LATENCY);
  ASSERT_TRUE(pumpUntil({server.get(), good->conn.get()}, [&] { return good->inbox.count() == 1; })) << h.what;
  if (!h.dropped && !h.raw) {
    // A kept peer still gets our messages: skip its setup and find "ok".
    ASSERT_TRUE(pumpUntil({server.get()}, [&] {
      // The result is ignored because only the bytes matter here: readAvailable adds to peer.in,
      // so the search covers all that has arrived so far.
      peer.readAvailable();
      return peer.in.find("ok") != std::string::npos;
    })) << h.what;
  }
}

// Describes ids 100 to 1099, each with a different name of 79 to 81 characters. That is well under
// the 150 of the DescriptionTooLong row, so it is the number of unknown names that gets this peer
// dropped.
std::string flood() {
  std::string s;
  for (int i = 0; i < 1000; ++i)
    s += description(-2, 100 + i, "unknown type name " + std::string(60, 'x') + std::to_string(i));
  return s;
}

// The rows draw the line between breaking the protocol and merely being unknown. Impossible
// lengths and ids outside the range, such as type 5000 or sender -7, end the link; ids that could
// be valid but were not described, such as type 7 or sender 9, are ignored and the link stays.
// Literals with zero bytes inside are given an explicit length, because they would otherwise end
// at the first zero.
INSTANTIATE_TEST_SUITE_P(
    Table, HostileInput,
    ::testing::Values(
        Hostile{"BadCookieMajor", std::string("vrpn: ver. 08.00  0\0\0\0\0\0", 24), true, true},
        Hostile{"NotVrpn", "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n", true, true},
        Hostile{"HugeLength", rawMessage(0xfffffff0u, 0, 0, ""), true, false},
        Hostile{"OverTheLimit", rawMessage(24 + vrpn_MAX_INCOMING_PAYLOAD + 8, 0, 0, ""), true, false},
        Hostile{"LengthBelowHeader", rawMessage(8, 0, 0, "") + std::string(64, '\0'), true, false},
        Hostile{"TypeIdOutOfRange", rawMessage(24, 0, 5000, ""), true, false},
        Hostile{"NegativeSenderId", rawMessage(24, -7, 0, ""), true, false},
        Hostile{"SenderIdOutOfRange", rawMessage(24, 2000, 0, ""), true, false},
        Hostile{"DescribedIdOutOfRange", description(-2, 5000, "X"), true, false},
        Hostile{"DescribedIdNegative", description(-1, -3, "X"), true, false},
        Hostile{"DescriptionTooLong", description(-2, 1, std::string(150, 'n')), true, false},
        Hostile{"DescriptionCountLies", rawMessage(24 + 8, 1, -2, be32(200) + "abc" + std::string(1, '\0')), true,
                false},
        Hostile{"DescriptionFlood", flood(), true, false},
        Hostile{"SystemTypeOutOfRange", rawMessage(24, 0, -3000, ""), true, false},
        Hostile{"UndescribedTypeIgnored", rawMessage(24 + 2, 0, 7, "zz"), false, false},
        Hostile{"UndescribedSenderIgnored", rawMessage(24, 9, 0, ""), false, false},
        Hostile{"UnknownNameIgnored", description(-2, 3, "never registered") + rawMessage(24, 0, 3, ""), false, false},
        Hostile{"LogDescriptionIgnored", rawMessage(24 + 10, 3, -4, be32(0) + be32(0) + std::string(2, '\0')), false,
                false},
        Hostile{"BadUdpDescriptionIgnored", rawMessage(24 + 4, 0, -3, std::string("bad", 4)), false, false}),
    [](const ::testing::TestParamInfo<Hostile>& info) { return std::string(info.param.what); });

// Which broken links the server reports on stderr: a client that leaves, or
// a connection that goes before it greeted, is normal and says nothing; a
// peer that breaks off mid-message, breaks the protocol or greets with
// something other than a VRPN cookie gets one line. (A server of its own
// for each case: a second dropped link within a second of the first waits
// for the summary line.)
TEST(VrpnServerConnection, ReportsBrokenLinksButNotPeersThatLeave) {
  const std::string setup = ourCookie() + description(-1, 0, "Dev") + description(-2, 0, "A");
  // In the last row's reason the greeting is quoted by its first 16 bytes: the 14 characters of
  // "GET / HTTP/1.1" and then the carriage return and line feed, each shown as a question mark.
  struct Case {
    const char* what;
    std::string bytes;
    bool weClose;        // end our stream (reading on, so no reset); else the server must close the link
    const char* reason;  // of the expected line; nullptr: no line at all
  } cases[] = {
      {"leaves between messages", setup + rawMessage(24 + 2, 0, 0, "hi"), true, nullptr},
      {"leaves before greeting", "", true, nullptr},
      {"leaves mid-message", setup + rawMessage(24 + 40, 0, 0, std::string(40, 'p')).substr(0, 30), true,
       "peer closed the connection in the middle of a message"},
      {"breaks the framing", setup + rawMessage(0xfffffff0u, 0, 0, ""), false,
       "bad message from peer: message longer than the protocol allows"},
      {"not a VRPN peer", "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n", false,
       "bad cookie \"GET / HTTP/1.1??\" (not a VRPN 07.xx peer)"},
  };
  for (const Case& c : cases) {
    Conn server(vrpn_create_server_connection("127.0.0.1:0"));
    server->register_sender("Dev");
    server->register_message_type("A");
    const auto& eps = vrpn_ConnectionImpl::of(*server.get()).endpoints();
    RawTcp peer = RawTcp::connectTo(vrpn_server_listen_port(server.get()));
    ASSERT_TRUE(peer.valid()) << c.what;
    ASSERT_TRUE(pumpUntil({server.get()}, [&] { return eps.size() == 1; })) << c.what;  // waiting for a cookie
    // Capturing starts only after the link has been accepted, so the text holds just what the
    // server says about the bytes that follow or about the peer's leaving.
    testing::internal::CaptureStderr();
    peer.sendAll(c.bytes);
    if (c.weClose) ::shutdown(peer.fd(), SHUT_WR);
    bool gone = pumpUntil({server.get()}, [&] { return eps.empty(); });
    // The capture is ended before the assertion, which would otherwise leave the test with stderr
    // still redirected.
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(gone) << c.what;
    if (c.reason == nullptr) {
      EXPECT_EQ("", err) << c.what;
    } else {
      // rfind with position 0 is a test for the beginning of the string. The peer's port follows
      // the prefix and differs from run to run, so it is not compared.
      EXPECT_EQ(0u, err.rfind("vrpn_Connection: dropped connection from 127.0.0.1:", 0)) << c.what << ": " << err;
      // The colon in front and the newline behind pin the reason down as the whole end of the
      // line, so extra text after it would fail.
      EXPECT_NE(std::string::npos, err.find(std::string(": ") + c.reason + "\n")) << c.what << ": " << err;
      EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << c.what << ": " << err;
    }
  }
}

// Peers can break links by the thousand: the first dropped link is written
// in full at once, the others of the next second in one line with their
// count; the count of every line adds up to the links dropped.
TEST_F(Server, SummarisesDroppedLinksOnceASecond) {
  const auto& eps = vrpn_ConnectionImpl::of(*server.get()).endpoints();
  constexpr int kPeers = 12;
  const std::string prefix = "vrpn_Connection: dropped connection from 127.0.0.1:";
  // Reads captured lines back into a number of links and adds the number of lines to *lines, which
  // runs on across calls. A line stands for the one link it names plus the count after ", and ",
  // which is 6 characters long: with ", and 10 more" it counts 1 + 10 = 11.
  auto dropped = [&](const std::string& err, int* lines) {
    int links = 0;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
      ++*lines;
      EXPECT_EQ(0u, line.rfind(prefix, 0)) << line;
      EXPECT_NE(std::string::npos, line.find(": bad cookie")) << line;
      const std::size_t more = line.find(", and ");
      links += 1 + (more == std::string::npos ? 0 : std::atoi(line.c_str() + more + 6));
    }
    return links;
  };
  int lines = 0;
  testing::internal::CaptureStderr();
  RawTcp first = RawTcp::connectTo(port);
  first.sendAll("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
  ASSERT_TRUE(pumpUntil({server.get()}, [&] { return eps.empty(); }));
  // These peers follow within the second that began with the first line, so they are only counted
  // for now. Waiting for the list to empty each time keeps them from being open together.
  for (int i = 1; i < kPeers; ++i) {
    RawTcp peer = RawTcp::connectTo(port);
    peer.sendAll("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ASSERT_TRUE(pumpUntil({server.get()}, [&] { return eps.empty(); })) << i;
  }
  std::string err = testing::internal::GetCapturedStderr();
  int atOnce = dropped(err, &lines);
  EXPECT_EQ(lines, 1) << "within a second of the first line\n" << err;
  EXPECT_EQ(0u, err.rfind(prefix, 0)) << "the first at once: " << err;
  testing::internal::CaptureStderr();
  // No link is dropped in this period, so the waiting summary has to come out through the server's
  // own turns and not through another event.
  pumpFor({server.get()}, 1200);  // past the second since the first line
  err = testing::internal::GetCapturedStderr();
  // With 12 peers the first line stands for 1 and the summary for 11. This call also adds to
  // lines, so the check of lines has to come after it.
  EXPECT_EQ(atOnce + dropped(err, &lines), kPeers) << err;
  EXPECT_EQ(lines, 2) << err;
}

// The same for lob datagrams that do not parse: the first at once, the
// others of the next second in one line with their count.
TEST_F(Server, SummarisesMalformedRequestsOnceASecond) {
  RawListener udp(SOCK_DGRAM);
  const std::string line = "vrpn_Connection: ignoring a malformed connection request from 127.0.0.1";
  testing::internal::CaptureStderr();
  ASSERT_TRUE(udp.sendTo(port, "not a request"));
  pumpFor({server.get()}, 200);
  // The length of 2 takes in the literal's closing zero, so each datagram is an x and a zero byte:
  // terminated like a request, but with no address or port.
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(udp.sendTo(port, std::string("x", 2)));
  pumpFor({server.get()}, 200);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), line + "\n") << "within a second of the first line";
  testing::internal::CaptureStderr();
  pumpFor({server.get()}, 1200);  // past the second since the first line
  // Nine datagrams were held back. The line itself stands for one of them, which leaves 8 more.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            line + ", and 8 more since the last such line (one such line a second at most)\n");
}

TEST_F(Server, NameRegisteredAfterThePeerDescribedItStillMaps) {
  RawTcp peer = rawPeer();
  peer.sendAll(description(-2, 1, "Late") + rawMessage(24 + 5, 0, 1, "early"));
  ASSERT_TRUE(pumpUntil({server.get()}, [&] { return events.got == 1; }));
  // Gives the server time to read the description and the early message while it has no type
  // called Late.
  pumpFor({server.get()}, 100);
  Inbox late;
  server->register_handler(server->register_message_type("Late"), collect, &late);
  // The description is not sent again, so this arrives only if the server remembered the name for
  // the peer's id 1 and matched it when Late was registered.
  peer.sendAll(rawMessage(24 + 4, 0, 1, "late"));
  ASSERT_TRUE(pumpUntil({server.get()}, [&] { return late.count() == 1; }));
  EXPECT_EQ("late", late.payloads[0]);  // the early one had no local type to go to
}

TEST_F(Server, HandlerErrorDropsThatLinkAsVrpnDoes) {
  RawTcp peer = rawPeer();
  Inbox strict;
  strict.returnValue = -1;
  server->register_handler(sA, collect, &strict);
  peer.sendAll(rawMessage(24 + 3, 0, 0, "bad"));
  // The peer sees its link closed, which is the effect of the -1 returned by the handler; the
  // message itself was well formed.
  ASSERT_TRUE(pumpUntil({server.get()}, [&] { return !peer.readAvailable(); }));
  EXPECT_EQ(1, strict.count());
  EXPECT_EQ(1, events.dropped);
}

// Plays a lob client by hand: a TCP listener to be called back on, and a UDP socket that sends the
// request, made up of an address, a space, the port and a zero byte.
TEST_F(Server, LobCallBackGoesOnlyToTheDatagramSource) {
  RawListener listener;
  RawListener udp(SOCK_DGRAM);
  // The text names a documentation-only address; the call back must go to
  // 127.0.0.1, where the datagram came from. Repeats must not duplicate it.
  std::string text = "192.0.2.7 " + std::to_string(listener.port()) + std::string(1, '\0');
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(udp.sendTo(port, text));
  RawTcp back;
  ASSERT_TRUE(pumpUntil({server.get()}, [&] {
    // accept gives an invalid socket while nobody has connected, so it is tried again on each
    // turn, but not once there is a link. The condition holds when the 24 bytes of a cookie have
    // come.
    if (!back.valid()) back = listener.accept();
    if (back.valid()) back.readAvailable();
    return back.in.size() >= 24;
  }));
  // On a call back the server is the one that connects, and it sends its cookie without waiting
  // for the peer's.
  EXPECT_EQ(ourCookie(), back.in.substr(0, 24));
  back.sendAll(ourCookie());
  ASSERT_TRUE(pumpUntil({server.get()}, [&] { return events.got == 1; }));
  ASSERT_TRUE(udp.sendTo(port, text));  // a late repeat while connected
  pumpFor({server.get()}, 200);
  RawTcp extra = listener.accept();
  EXPECT_FALSE(extra.valid()) << "one link per (address, port)";
  EXPECT_EQ(1, events.got);
}

TEST_F(Server, LobCallBackThatHangsIsAbandonedWithoutStallingTheLoop) {
  // A listener whose accept queue is full: further SYNs are dropped, so the
  // server's connect back stays in progress until our timeout gives up.
  int full = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, ::bind(full, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ASSERT_EQ(0, ::listen(full, 0));
  socklen_t len = sizeof a;
  // The port was left at 0 for bind, so the number the system chose has to be read back before it
  // can go into the request.
  getsockname(full, reinterpret_cast<sockaddr*>(&a), &len);
  uint16_t fullPort = ntohs(a.sin_port);
  // These sockets fill the accept queue and must stay open to the end of the test; closing them
  // could let the server's connect through.
  std::vector<RawTcp> fillers;
  for (int i = 0; i < 3; ++i) {
    // Non-blocking, because a connect to a listener whose queue is full would otherwise hold up
    // the test itself.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.emplace_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  RawListener udp(SOCK_DGRAM);
  ASSERT_TRUE(udp.sendTo(port, "127.0.0.1 " + std::to_string(fullPort) + std::string(1, '\0')));
  const auto& eps = vrpn_ConnectionImpl::of(*server.get()).endpoints();
  ASSERT_TRUE(pumpUntil(
      {server.get()}, [&] { return eps.size() == 1; }, 1000));
  ASSERT_EQ(vrpn_Endpoint::Connecting, eps[0]->state());
  auto good = connectClient(true);  // served while the call back hangs
  EXPECT_TRUE(good->conn->connected());
  // With the good client there are two links, the call back and the client's; the list returns to
  // one when the call back is given up.
  ASSERT_TRUE(pumpUntil(
      {server.get(), good->conn.get()}, [&] { return eps.size() == 1; }, 4000))
      << "the hanging call back is given up";
  EXPECT_TRUE(eps[0]->tcpOnly()) << "what is left is the good client";
  ::close(full);
}

// A listener on `ip` whose accept queue is full, so that SYNs to it are
// dropped and a connect to it stays in progress; -1 when `ip` is unusable.
int fullListener(const char* ip, uint16_t* port, std::vector<RawTcp>& fillers) {
  // The caller closes the returned descriptor and owns the fillers appended to its vector; both
  // have to last as long as connects to the port are meant to hang.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, ip, &a.sin_addr);
  socklen_t len = sizeof a;
  // getsockname overwrites the address with the port the system chose, and the connects further
  // down use it in that form.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 0) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  for (int i = 0; i < 3; ++i) {
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.emplace_back(c);
  }
  return fd;
}

TEST_F(Server, CallBacksThatHangForOneAddressDoNotHoldUpAnotherAddresssCallBack) {
  // 127.0.0.2 asks for call backs to ports that never answer, as many as
  // may be in progress at once, and asks again all the time; a lob client
  // at 127.0.0.1 is still called back at once.
  std::vector<RawTcp> fillers;
  std::vector<int> hanging;
  std::vector<std::string> requests;
  // A listener for each request, because the server keeps one link per address and port: repeated
  // requests for a single port would never fill all the places.
  for (int i = 0; i < vrpn_MAX_PENDING_CALLBACKS; ++i) {
    uint16_t p = 0;
    const int fd = fullListener("127.0.0.2", &p, fillers);
    if (fd < 0) GTEST_SKIP() << "127.0.0.2 is not usable here";
    hanging.push_back(fd);
    requests.push_back("127.0.0.2 " + std::to_string(p) + std::string(1, '\0'));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int attacker = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
  ASSERT_EQ(0, ::bind(attacker, reinterpret_cast<sockaddr*>(&from), sizeof from));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto lastAsked = std::chrono::steady_clock::time_point();
  // Called on every turn of the loop below, it keeps the requests coming, so a place that becomes
  // free is asked for again right away.
  auto ask = [&] {  // every 20 ms
    if (std::chrono::steady_clock::now() - lastAsked < std::chrono::milliseconds(20)) return;
    lastAsked = std::chrono::steady_clock::now();
    for (const std::string& r : requests) {
      ::sendto(attacker, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
  };
  const auto& eps = vrpn_ConnectionImpl::of(*server.get()).endpoints();
  auto inProgress = [&] {
    return std::count_if(eps.begin(), eps.end(), [](const std::unique_ptr<vrpn_Endpoint>& e) {
      return e->state() == vrpn_Endpoint::Connecting;
    });
  };
  ask();
  // All the places for call backs have to be taken before the other client asks; otherwise it
  // could simply use a free one.
  ASSERT_TRUE(pumpUntil(
      {server.get()}, [&] { return inProgress() == vrpn_MAX_PENDING_CALLBACKS; }, 1000));

  RawListener listener;
  RawListener udp(SOCK_DGRAM);
  ASSERT_TRUE(udp.sendTo(port, "127.0.0.1 " + std::to_string(listener.port()) + std::string(1, '\0')));
  RawTcp back;
  const auto start = std::chrono::steady_clock::now();
  // The result is not used: back is still valid or not afterwards, and the expectation below
  // reports it with the time waited.
  pumpUntil(
      {server.get()},
      [&] {
        ask();
        back = listener.accept();
        return back.valid();
      },
      1000);
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(back.valid()) << "no call back within " << waited << " s";
  EXPECT_GE(inProgress(), vrpn_MAX_PENDING_CALLBACKS - 1) << "the attack did not hold its call backs";
  ::close(attacker);
  for (int fd : hanging) ::close(fd);
}

TEST_F(Server, MalformedLobRequestsAreIgnored) {
  RawListener listener;
  RawListener udp(SOCK_DGRAM);
  std::string p = std::to_string(listener.port());
  // The bad texts are an address with a character that doesn't belong there, one without a port, a
  // request for port 80 and an overlong string. The first names the listener's real port, so a
  // call back made in spite of the bad address would be seen by accept.
  for (std::string text :
       {"evil;host " + p, std::string("127.0.0.1"), "127.0.0.1 " + std::to_string(80), std::string(300, 'z')}) {
    ASSERT_TRUE(udp.sendTo(port, text + std::string(1, '\0')));
  }
  pumpFor({server.get()}, 300);
  RawTcp back = listener.accept();
  EXPECT_FALSE(back.valid());
  EXPECT_TRUE(server->doing_okay());
}

TEST_F(Server, FloodOfConnectionsIsCappedAndRoomIsMadeAgain) {
  std::vector<RawTcp> flood;
  for (int i = 0; i < vrpn_MAX_ENDPOINTS; ++i) {
    flood.push_back(RawTcp::connectTo(port));
    ASSERT_TRUE(flood.back().valid());
    flood.back().sendAll(ourCookie());
    if (i % 16 == 15) server->mainloop();  // keep the accept queue short
  }
  ASSERT_TRUE(pumpUntil({server.get()}, [&] { return events.got == vrpn_MAX_ENDPOINTS; }));
  testing::internal::CaptureStderr();
  RawTcp oneTooMany = RawTcp::connectTo(port);
  // Connecting succeeds even so: the kernel completes the handshake before the server accepts the
  // link and decides to close it.
  ASSERT_TRUE(oneTooMany.valid());
  EXPECT_TRUE(pumpUntil({server.get()}, [&] { return !oneTooMany.readAvailable(); })) << "refused at once";
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("too many connections")) << err;
  EXPECT_EQ(vrpn_MAX_ENDPOINTS, events.got);

  // Destroying the last entry closes its socket, which frees one slot once the server has noticed.
  flood.pop_back();
  ASSERT_TRUE(pumpUntil({server.get()}, [&] { return events.dropped == 1; }));
  auto good = connectClient(true);
  EXPECT_TRUE(good->conn->connected());
}

TEST_F(Server, LinksThatHoldBackTheirCookieCannotKeepAClientOut) {
  // More links than slots, each with a part of the cookie only: the oldest
  // of them make room, so a client gets in.
  std::vector<RawTcp> holders;
  for (int i = 0; i < vrpn_MAX_ENDPOINTS + 44; ++i) {
    holders.push_back(RawTcp::connectTo(port));
    ASSERT_TRUE(holders.back().valid());
    // 10 of the cookie's 24 bytes: enough to look like a greeting under way, too few for the link
    // ever to count as connected.
    holders.back().sendAll(ourCookie().substr(0, 10));
    if (i % 16 == 15) server->mainloop();  // keep the accept queue short
  }
  pumpFor({server.get()}, 100);
  auto good = connectClient(true);
  EXPECT_TRUE(good->conn->connected());
  EXPECT_FALSE(holders.front().readAvailable()) << "the oldest was given up";
  EXPECT_TRUE(holders.back().readAvailable()) << "the newest was kept";
}

// A server that called its own port would become its own client. The second text names another
// loopback address, to show that the request is recognised by more than the one usual spelling of
// this host.
TEST_F(Server, CallBackToItsOwnPortIsNeverMade) {
  RawListener udp(SOCK_DGRAM);
  testing::internal::CaptureStderr();
  for (const char* host : {"127.0.0.1", "127.9.9.9"}) {
    ASSERT_TRUE(udp.sendTo(port, std::string(host) + " " + std::to_string(port) + std::string(1, '\0')));
  }
  pumpFor({server.get()}, 300);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(vrpn_ConnectionImpl::of(*server.get()).endpoints().empty());
  EXPECT_EQ(0, events.got) << "the server linked to itself";
  EXPECT_NE(std::string::npos, err.find("naming this server's own port")) << err;
}

TEST_F(Server, APeersMessagesAsALocalDeviceAreDroppedAndCountedTheLinkStays) {
  // Marks A from Dev as something only this program sends. B is left unmarked, so a peer may send
  // it in Dev's name, as a request to the device.
  ASSERT_EQ(0, server->register_device_report(sDev, sA));  // A is Dev's own report
  const vrpn_int32 request = server->register_message_type("B");
  Inbox reports, requests;
  server->register_handler(sA, collect, &reports);
  server->register_handler(request, collect, &requests);
  RawTcp peer = rawPeer();  // describes Dev (0) and A (0)
  // The two messages travel on one TCP stream in this order, so when "ask" has been delivered the
  // forged report before it has been dealt with as well, and a count of zero means something.
  peer.sendAll(description(-2, 1, "B") + rawMessage(24 + 6, 0, 0, "forged") + rawMessage(24 + 3, 0, 1, "ask"));
  ASSERT_TRUE(pumpUntil({server.get()}, [&] { return requests.count() == 1; }));
  EXPECT_EQ(0, reports.count());
  EXPECT_EQ(1u, vrpn_ConnectionImpl::of(*server.get()).forgedReports());
  EXPECT_TRUE(peer.readAvailable()) << "the link stays up";
  // The device's own reports are delivered as ever.
  server->pack_message(3, stamp(1, 0), sA, sDev, "own", vrpn_CONNECTION_RELIABLE);
  // Checked without pumping, since local handlers run inside pack_message.
  EXPECT_EQ(1, reports.count());
  // 999 is not a registered type, and the call says so instead of marking anything.
  EXPECT_EQ(-1, server->register_device_report(sDev, 999));
}

// The userdata is the address of the caller's pointer. Setting it to null tells the test that the
// callback ran and makes a second call do nothing.
int dropMyLastReference(void* ud, vrpn_HANDLERPARAM) {
  vrpn_Connection** c = static_cast<vrpn_Connection**>(ud);
  if (*c) (*c)->removeReference();
  *c = nullptr;
  return 0;
}

TEST_F(Server, AHandlerMayDropTheLastReferenceToItsConnection) {
  // A client program that lets go of its connection when the link drops,
  // and a server program that does so on a message: both from inside the
  // callback. ASan reports any use after the deletion.
  vrpn_Connection* client = newClient("Dev", true, port);
  client->register_handler(client->register_message_type(vrpn_dropped_connection), dropMyLastReference, &client);
  ASSERT_TRUE(pumpUntil({server.get(), client}, [&] { return client->connected(); }));
  // The reference is taken out of the fixture for the same reason: server must be empty when the
  // test ends, as the handler releases what it held.
  vrpn_Connection* self = server.c;
  server.c = nullptr;
  self->register_handler(sA, dropMyLastReference, &self);
  self->pack_message(0, stamp(0, 0), sA, sDev, nullptr, vrpn_CONNECTION_RELIABLE);  // deletes the server on return
  EXPECT_EQ(nullptr, self);
  // pumpUntil can't be used here, as it would go on using the pointer it was given. This loop
  // looks at client before each turn, since the handler may have set it to null during the last
  // one.
  for (int i = 0; i < 2000 && client != nullptr; ++i) {
    client->mainloop();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(nullptr, client) << "the drop was seen and the connection let go";
}

// A program with two client connections whose handler on one runs the
// other's mainloop (e.g. a tracker callback polling a second device) while
// the first connection is still walking a datagram of several messages.
struct Nested {
  Inbox inbox;
  vrpn_Connection* other = nullptr;
  static int handle(void* ud, vrpn_HANDLERPARAM p) {
    Nested* me = static_cast<Nested*>(ud);
    // Recorded before the test on the next line, so back() is the message being handled. Only
    // "first..." starts the nested turn, and only once other is set, which keeps the warm-up
    // messages out of it.
    collect(&me->inbox, p);
    if (me->other != nullptr && me->inbox.payloads.back() == "first...") me->other->mainloop();
    return 0;
  }
};

TEST(VrpnClientConnection, HandlerMayRunAnotherConnectionsMainloopMidDatagram) {
  Conn s1(vrpn_create_server_connection("127.0.0.1:0")), s2(vrpn_create_server_connection("127.0.0.1:0"));
  vrpn_int32 dev1 = s1->register_sender("Dev"), a1 = s1->register_message_type("A");
  vrpn_int32 dev2 = s2->register_sender("Dev"), a2 = s2->register_message_type("A");
  Conn c1(newClient("Dev", false, vrpn_server_listen_port(s1.get())));
  Conn c2(newClient("Dev", false, vrpn_server_listen_port(s2.get())));
  Nested at1;
  Inbox at2;
  c1->register_handler(c1->register_message_type("A"), Nested::handle, &at1);
  c2->register_handler(c2->register_message_type("A"), collect, &at2);
  const auto& e1 = vrpn_ConnectionImpl::of(*s1.get()).endpoints();
  const auto& e2 = vrpn_ConnectionImpl::of(*s2.get()).endpoints();
  ASSERT_TRUE(pumpUntil({s1.get(), s2.get(), c1.get(), c2.get()},
                        [&] { return e1.size() == 1 && e1[0]->hasUdpOut() && e2.size() == 1 && e2[0]->hasUdpOut(); }));
  // Both clients know type A before anything arrives by UDP.
  s1->pack_message(4, stamp(1, 0), a1, dev1, "warm", vrpn_CONNECTION_RELIABLE);
  s2->pack_message(4, stamp(1, 0), a2, dev2, "warm", vrpn_CONNECTION_RELIABLE);
  ASSERT_TRUE(
      pumpUntil({s1.get(), s2.get(), c1.get(), c2.get()}, [&] { return at1.inbox.count() == 1 && at2.count() == 1; }));

  // A datagram waits for c2; c1 gets one datagram carrying two messages.
  const std::string big(64, 'Z');
  // Sent by one turn of s2 while c2 is not run, so the datagram stays in c2's socket until the
  // nested mainloop fetches it.
  s2->pack_message(64, stamp(2, 0), a2, dev2, big.data(), vrpn_CONNECTION_LOW_LATENCY);
  s2->mainloop();
  // Both are packed before the single turn of s1, so they leave together. They take 2 x (24 + 8) =
  // 64 bytes, while the datagram waiting for c2 holds 24 + 64 = 88: if the connections shared a
  // receive buffer, the nested read would overwrite "second.." before c1 got to it.
  s1->pack_message(8, stamp(3, 0), a1, dev1, "first...", vrpn_CONNECTION_LOW_LATENCY);
  s1->pack_message(8, stamp(4, 0), a1, dev1, "second..", vrpn_CONNECTION_LOW_LATENCY);
  s1->mainloop();
  at1.other = c2.get();
  // Only c1 is pumped, so c2 can get its datagram in no other way than through the handler. A
  // broken link ends the wait early, as garbled bytes would lead to one.
  ASSERT_TRUE(pumpUntil(
      {c1.get()}, [&] { return at1.inbox.count() == 3 || !c1->connected(); }, 2000));
  ASSERT_EQ(3, at1.inbox.count());
  EXPECT_EQ("first...", at1.inbox.payloads[1]);
  EXPECT_EQ("second..", at1.inbox.payloads[2]);
  EXPECT_EQ(4, at1.inbox.times[2].tv_sec);
  EXPECT_TRUE(c1->connected());
  ASSERT_EQ(2, at2.count()) << "the nested mainloop read c2's datagram";
  EXPECT_EQ(big, at2.payloads[1]);
}

// A server that cannot bind still returns an object. The failure shows in doing_okay, in a port of
// 0 and in mainloop returning -1, so a caller has to ask instead of testing for null.
TEST(VrpnServerConnection, PortInUseIsReportedAndNotOkay) {
  Conn first(vrpn_create_server_connection("127.0.0.1:0"));
  unsigned short port = vrpn_server_listen_port(first.get());
  ASSERT_NE(0, port);
  std::string name = "127.0.0.1:" + std::to_string(port);
  testing::internal::CaptureStderr();
  Conn second(vrpn_create_server_connection(name.c_str()));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(second->doing_okay());
  EXPECT_EQ(0, vrpn_server_listen_port(second.get()));
  EXPECT_EQ(-1, second->mainloop());
  EXPECT_NE(std::string::npos, err.find("cannot open server on port " + std::to_string(port))) << err;
  EXPECT_TRUE(first->doing_okay());

  Conn bad(vrpn_create_server_connection(":notaport"));
  EXPECT_FALSE(bad->doing_okay());
}

TEST(VrpnServerConnection, OddTimeoutsNeitherBlockNorOverflow) {
  Conn server(vrpn_create_server_connection("127.0.0.1:0"));
  unsigned short port = vrpn_server_listen_port(server.get());
  RawListener udp(SOCK_DGRAM);
  testing::internal::CaptureStderr();  // the datagrams below are malformed requests
  // An unnormalised negative timeout (-0.5 s) polls. The late datagram only
  // ends a wait that should not have begun.
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    udp.sendTo(port, std::string("x", 2));
  });
  // Minus one second plus 500000 microseconds is -0.5 s; the microseconds alone would look like a
  // positive half second.
  timeval negative{-1, 500000};
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(0, server->mainloop(&negative));
  auto waited = std::chrono::steady_clock::now() - start;
  // Joined before anything that could leave the test, because destroying a thread that has not
  // been joined ends the program.
  late.join();
  EXPECT_LT(waited, std::chrono::milliseconds(500));
  // A huge timeout is capped, not multiplied past the range of an integer;
  // the queued datagram ends the wait at once.
  ASSERT_TRUE(udp.sendTo(port, std::string("y", 2)));
  // The largest time_t times 1000 or 1000000 does not fit its own type, so a plain conversion to
  // milliseconds or microseconds would overflow.
  timeval huge{std::numeric_limits<time_t>::max(), 999999};
  EXPECT_EQ(0, server->mainloop(&huge));
  testing::internal::GetCapturedStderr();
}

TEST(VrpnServerConnection, RejectsBadMessagesFromTheProgram) {
  Conn server(vrpn_create_server_connection("127.0.0.1:0"));
  vrpn_int32 type = server->register_message_type("T");
  vrpn_int32 sender = server->register_sender("S");
  // One byte over the limit. The accepted call further down sends the same buffer with one byte
  // less, which puts the boundary exactly at vrpn_MAX_OUTGOING_PAYLOAD.
  std::string big(vrpn_MAX_OUTGOING_PAYLOAD + 1, 'x');
  testing::internal::CaptureStderr();
  EXPECT_EQ(-1, server->pack_message(static_cast<vrpn_uint32>(big.size()), stamp(0, 0), type, sender, big.data(),
                                     vrpn_CONNECTION_RELIABLE));
  // The refused calls that follow are, in order, a type id that was never given out, a negative
  // sender, and a length of 4 without a buffer. A null buffer alone is no error, since an empty
  // message may have one.
  EXPECT_EQ(-1, server->pack_message(0, stamp(0, 0), type + 1, sender, nullptr, vrpn_CONNECTION_RELIABLE));
  EXPECT_EQ(-1, server->pack_message(0, stamp(0, 0), type, -1, nullptr, vrpn_CONNECTION_RELIABLE));
  EXPECT_EQ(-1, server->pack_message(4, stamp(0, 0), type, sender, nullptr, vrpn_CONNECTION_RELIABLE));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(0, server->pack_message(static_cast<vrpn_uint32>(big.size() - 1), stamp(0, 0), type, sender, big.data(),
                                    vrpn_CONNECTION_RELIABLE));
  // A name of 96 characters is too long to register. A name that is already known, as on the next
  // line, gives back its id and makes no new entry.
  EXPECT_EQ(-1, server->register_sender(std::string(96, 's').c_str()));
  EXPECT_EQ(type, server->register_message_type("T"));
}

TEST(VrpnClientConnection, SharedByLocationAndReferenceCounted) {
  vrpn_Connection* a = vrpn_get_connection_by_name("Tracker0@127.0.0.1:1");
  // Another device at the same location: what counts for sharing is the part after the @, so this
  // returns the object a already refers to and adds a reference.
  vrpn_Connection* b = vrpn_get_connection_by_name("WiiMote0@127.0.0.1:1");
  vrpn_Connection* tcp = vrpn_get_connection_by_name("Tracker0@tcp://127.0.0.1:1");
  vrpn_Connection* forced = vrpn_get_connection_by_name("Tracker0@127.0.0.1:1", NULL, NULL, NULL, NULL, NULL, true);
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, tcp);
  EXPECT_NE(a, forced);
  EXPECT_EQ(nullptr, vrpn_get_connection_by_name("Tracker0@"));
  EXPECT_EQ(0, vrpn_server_listen_port(a));
  EXPECT_EQ(0, a->mainloop());  // nobody listens on port 1: keeps trying, never blocks
  EXPECT_FALSE(a->connected());
  EXPECT_TRUE(a->doing_okay());
  a->removeReference();
  vrpn_Connection* c = vrpn_get_connection_by_name("Other@127.0.0.1:1");
  // After a's release one reference was left, and this lookup made it two. Each of the two
  // releases below therefore matches one successful call.
  EXPECT_EQ(b, c) << "still alive: b holds a reference";
  c->removeReference();
  b->removeReference();  // deletes it; ASan reports a leak or double delete otherwise
  tcp->removeReference();
  forced->removeReference();
}

}  // namespace
