// The captures as the peer: the recorded side of a real VRPN 07.38 program
// replayed against our server or our client, whose answers are checked
// structurally (real VRPN programs are not available here).
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "ConnectionTestSupport.h"

using namespace conntest;

namespace {

// Plays recorded VRPN byte streams through raw sockets into a server or client of ours and checks
// both what our handlers receive and what our side sends back. Received messages are copied into
// Seen, while the bytes we sent are decoded again and their name descriptions gathered by id. The
// conditions given to pumpUntil also accept or read on the raw side, so both ends advance in the
// same loop. TCP streams open with a 24-byte cookie and are decoded from offset 24; datagrams have
// none and are decoded from 0.
struct Seen {
  std::vector<std::string> payloads;
  std::vector<vrpn_int32> senders;
  std::vector<timeval> times;
};
// The three vectors grow together, so one index names the same message in each.
int keep(void* ud, vrpn_HANDLERPARAM p) {
  Seen* s = static_cast<Seen*>(ud);
  s->payloads.emplace_back(p.buffer ? p.buffer : "", static_cast<std::size_t>(p.payload_len));
  s->senders.push_back(p.sender);
  s->times.push_back(p.msg_time);
  return 0;
}

// Replaces the port (sender field) of the first UDP description in a stream.
std::string withUdpPort(std::string stream, uint16_t port) {
  std::vector<Msg> msgs = decodeAll(stream, 24);
  for (const Msg& m : msgs) {
    if (m.header.type == vrpn_CONNECTION_UDP_DESCRIPTION) {
      // The port is a 4-byte big-endian number, 12 bytes into the message after the length and the
      // two time fields. Writing the same number of bytes keeps later messages in place. With the
      // recorded port left in, our side would send its reports to a socket the test does not hold.
      std::string p = be32(port);
      stream.replace(m.offset + 12, 4, p);
      break;
    }
  }
  return stream;
}

// What our side sent after its cookie: names described, in id order.
struct PeerSetup {
  bool udpFirst = false;
  // Stays 0 if the stream holds no UDP description.
  uint16_t udpPort = 0;
  std::string udpAddress;
  std::map<int, std::string> senders, types;
};
// In a description the header's sender field carries the id being described or, for UDP, the port.
// Other messages are passed over, so a whole stream with its reports can be given.
PeerSetup readSetup(const std::string& bytes) {
  PeerSetup s;
  std::vector<Msg> msgs = decodeAll(bytes, 24);
  for (std::size_t i = 0; i < msgs.size(); ++i) {
    const Msg& m = msgs[i];
    if (m.header.type == vrpn_CONNECTION_UDP_DESCRIPTION) {
      s.udpFirst = i == 0;
      s.udpPort = static_cast<uint16_t>(m.header.sender);
      // c_str() ends the address at its zero byte and so drops whatever follows it in the payload.
      s.udpAddress = std::string(m.payload.c_str());
    } else if (m.header.type == vrpn_CONNECTION_SENDER_DESCRIPTION) {
      s.senders[m.header.sender] = descriptionName(m);
    } else if (m.header.type == vrpn_CONNECTION_TYPE_DESCRIPTION) {
      s.types[m.header.sender] = descriptionName(m);
    }
  }
  return s;
}

class OurServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system choose a free one, which is then asked for.
    server = vrpn_create_server_connection("127.0.0.1:0");
    port = vrpn_server_listen_port(server);
    ASSERT_NE(0, port);
    // Registered in a different order than the real client's, so ids differ.
    wii = server->register_sender("WiiMote0");
    tracker = server->register_sender("Tracker0");
    posQuat = server->register_message_type("vrpn_Tracker Pos_Quat");
    change = server->register_message_type("vrpn_Analog_Output Change_request");
    ping = server->register_message_type("vrpn_Base ping_message");
    // Filtered by our own id for WiiMote0, so the request gets through only if the client's id has
    // been mapped to ours.
    server->register_handler(change, keep, &changes, wii);
    server->register_handler(ping, keep, &pings);
  }
  void TearDown() override { server->removeReference(); }
  // Waits for what the recorded client sends after its setup: three pings and one change request.
  void checkRequestsArrived() {
    ASSERT_TRUE(pumpUntil({server}, [&] { return pings.payloads.size() == 3 && changes.payloads.size() == 1; }));
    const char* p = changes.payloads[0].data();
    ASSERT_EQ(16u, changes.payloads[0].size());
    vrpn_int32 channel = 0;
    vrpn_float64 value = 0;
    vrpn_unbuffer(&p, &channel);
    // The 16 bytes are a 4-byte channel, 4 bytes skipped here, and an 8-byte value.
    p += 4;
    vrpn_unbuffer(&p, &value);
    EXPECT_EQ(1, channel);
    EXPECT_EQ(2.5, value);
    EXPECT_STREQ("WiiMote0", server->sender_name(changes.senders[0]));
    std::multiset<std::string> pingers;
    // A multiset, because WiiMote0 pings twice and the order of arrival does not matter.
    for (vrpn_int32 s : pings.senders) pingers.insert(server->sender_name(s));
    EXPECT_EQ((std::multiset<std::string>{"Tracker0", "WiiMote0", "WiiMote0"}), pingers);
  }
  // Ids 0 and 3 belong to names the connection brings itself; the others are those SetUp was
  // given. at() throws for an id that was never described, which fails the test.
  void checkSetup(const PeerSetup& s) {
    EXPECT_EQ("VRPN Control", s.senders.at(0));
    EXPECT_EQ("WiiMote0", s.senders.at(wii));
    EXPECT_EQ("Tracker0", s.senders.at(tracker));
    EXPECT_EQ(vrpn_got_first_connection, s.types.at(0));
    EXPECT_EQ(vrpn_dropped_last_connection, s.types.at(3));
    EXPECT_EQ("vrpn_Tracker Pos_Quat", s.types.at(posQuat));
    EXPECT_EQ("vrpn_Base ping_message", s.types.at(ping));
  }
  // Two 4-byte integers and seven doubles, 8 + 56 = 64 bytes, fill the payload exactly.
  std::string posQuatReport() {
    std::string payload(64, '\0');
    char* p = &payload[0];
    vrpn_int32 room = 64;
    vrpn_buffer(&p, &room, vrpn_int32(0));
    vrpn_buffer(&p, &room, vrpn_int32(0));
    for (double v : {0.051, -0.25, 1.2441, 0.0, 0.0, 0.2522, 0.9677}) vrpn_buffer(&p, &room, v);
    return payload;
  }
  vrpn_Connection* server = nullptr;
  unsigned short port = 0;
  vrpn_int32 wii = -1, tracker = -1, posQuat = -1, change = -1, ping = -1;
  Seen changes, pings;
};

TEST_F(OurServer, AnswersARealTcpClient) {
  RawTcp client = RawTcp::connectTo(port);
  ASSERT_TRUE(client.sendAll(capture("a-tcp-direct/tcp-client-to-server.bin")));
  checkRequestsArrived();
  timeval t{1797912626, 123456};
  std::string report = posQuatReport();
  // Low latency is asked for, but this client has announced no UDP port, so the report has to come
  // over TCP.
  server->pack_message(64, t, posQuat, tracker, report.data(), vrpn_CONNECTION_LOW_LATENCY);
  // The report is packed after the setup, so once it is the last message decoded, the setup before
  // it has arrived too.
  ASSERT_TRUE(pumpUntil({server}, [&] {
    client.readAvailable();
    std::vector<Msg> msgs = decodeAll(client.in, 24);
    return !msgs.empty() && msgs.back().header.type == posQuat;
  }));
  EXPECT_EQ(ourCookie(), client.in.substr(0, 24));
  PeerSetup s = readSetup(client.in);
  EXPECT_EQ(0, s.udpPort) << "no UDP description on the TCP-only path";
  checkSetup(s);
  std::vector<Msg> all = decodeAll(client.in, 24);
  const Msg& last = all.back();
  EXPECT_EQ(tracker, last.header.sender);
  // A 24-byte header and the 64-byte payload.
  EXPECT_EQ(88u, last.header.length);
  EXPECT_EQ(report, last.payload);
  EXPECT_EQ(t.tv_sec, last.header.seconds);
  EXPECT_EQ(t.tv_usec, last.header.microseconds);
}

TEST_F(OurServer, CallsBackARealLobClientAndStreamsOverUdp) {
  RawListener listener;
  RawListener udpIn(SOCK_DGRAM);  // the real client's announced UDP port
  RawListener lobSocket(SOCK_DGRAM);
  // A lob is a datagram with the address and port to call back, separated by a space and closed by
  // a zero byte. The server answers by opening a TCP connection to that port.
  ASSERT_TRUE(lobSocket.sendTo(port, "127.0.0.1 " + std::to_string(listener.port()) + std::string(1, '\0')));
  RawTcp link;
  ASSERT_TRUE(pumpUntil({server}, [&] {
    if (!link.valid()) link = listener.accept();
    return link.valid();
  }));
  ASSERT_TRUE(link.sendAll(withUdpPort(capture("b-udp-lob/tcp-client-to-server.bin"), udpIn.port())));
  checkRequestsArrived();
  std::string report = posQuatReport();
  server->pack_message(64, timeval{7, 8}, posQuat, tracker, report.data(), vrpn_CONNECTION_LOW_LATENCY);
  std::string datagram;
  ASSERT_TRUE(pumpUntil({server}, [&] {
    datagram = udpIn.recvDatagram();
    return !datagram.empty();
  }));
  // Starts at 1 so that the 0 expected below can only have been written by decodeAll, meaning no
  // bytes were left over.
  std::size_t rest = 1;
  std::vector<Msg> msgs = decodeAll(datagram, 0, &rest);
  ASSERT_EQ(1u, msgs.size());
  EXPECT_EQ(0u, rest);
  EXPECT_EQ(posQuat, msgs[0].header.type);
  EXPECT_EQ(report, msgs[0].payload);

  link.readAvailable();
  EXPECT_EQ(ourCookie(), link.in.substr(0, 24));
  PeerSetup s = readSetup(link.in);
  EXPECT_TRUE(s.udpFirst) << "the UDP description leads the setup on the lob path";
  EXPECT_NE(0, s.udpPort);
  EXPECT_EQ("127.0.0.1", s.udpAddress);
  checkSetup(s);
  for (const Msg& m : decodeAll(link.in, 24)) EXPECT_NE(posQuat, m.header.type) << "reports go over UDP";
}

// With the real server's names registered in its order, our server's setup
// is the real one message for message: length, ids, sequence numbers and
// payload (only the time stamps and VRPN's garbage padding differ).
TEST(OurServerSetup, MatchesTheRealServersSetupMessageForMessage) {
  std::string real = capture("a-tcp-direct/tcp-server-to-client.bin");
  std::vector<Msg> realMsgs = decodeAll(real, 24);
  std::vector<Msg> realSetup;
  // The setup ends at the first message that describes neither a sender nor a type.
  for (const Msg& m : realMsgs) {
    if (m.header.type != vrpn_CONNECTION_SENDER_DESCRIPTION && m.header.type != vrpn_CONNECTION_TYPE_DESCRIPTION) break;
    realSetup.push_back(m);
  }
  ASSERT_EQ(25u, realSetup.size());
  vrpn_Connection* server = vrpn_create_server_connection("127.0.0.1:0");
  // Registering a name the server already has returns its existing id, and a new name takes the
  // next one, so going through the recording in order has to reproduce its ids.
  for (const Msg& m : realSetup) {
    std::string name = descriptionName(m);
    vrpn_int32 id = m.header.type == vrpn_CONNECTION_SENDER_DESCRIPTION ? server->register_sender(name.c_str())
                                                                        : server->register_message_type(name.c_str());
    ASSERT_EQ(m.header.sender, id) << name;
  }
  RawTcp client = RawTcp::connectTo(vrpn_server_listen_port(server));
  // The cookie alone is enough to make the server send its setup.
  client.sendAll(real.substr(0, 24));  // a real 07.38 cookie
  std::vector<Msg> ours;
  ASSERT_TRUE(pumpUntil({server}, [&] {
    client.readAvailable();
    ours = decodeAll(client.in, 24);
    // Accepts more messages than needed, so that the size check below catches a surplus one.
    return ours.size() >= realSetup.size();
  }));
  ASSERT_EQ(realSetup.size(), ours.size());
  for (std::size_t i = 0; i < ours.size(); ++i) {
    EXPECT_EQ(realSetup[i].header.length, ours[i].header.length) << i;
    EXPECT_EQ(realSetup[i].header.sender, ours[i].header.sender) << i;
    EXPECT_EQ(realSetup[i].header.type, ours[i].header.type) << i;
    EXPECT_EQ(realSetup[i].header.sequence, ours[i].header.sequence) << i;
    EXPECT_EQ(realSetup[i].payload, ours[i].payload) << i;
  }
  server->removeReference();
}

class OurClient : public ::testing::Test {
 protected:
  // Takes over the caller's reference, which TearDown drops. Call it before the first pump, so the
  // handlers are in place when messages come in.
  void attach(vrpn_Connection* c) {
    client = c;
    ASSERT_NE(nullptr, client);
    tracker = client->register_sender("Tracker0");
    posQuat = client->register_message_type("vrpn_Tracker Pos_Quat");
    numChannels = client->register_message_type("vrpn_Analog_Output Num_Channels_report");
    client->register_handler(posQuat, keep, &reports, tracker);
    client->register_handler(numChannels, keep, &announce);
  }
  void TearDown() override {
    // Null if the test stopped before attach().
    if (client) client->removeReference();
  }
  vrpn_Connection* client = nullptr;
  vrpn_int32 tracker = -1, posQuat = -1, numChannels = -1;
  Seen reports, announce;
};

TEST_F(OurClient, ReadsARealTcpServer) {
  RawListener realServer;
  std::string name = "Tracker0@tcp://127.0.0.1:" + std::to_string(realServer.port());
  attach(vrpn_get_connection_by_name(name.c_str(), NULL, NULL, NULL, NULL, NULL, true));
  RawTcp link;
  ASSERT_TRUE(pumpUntil({client}, [&] {
    if (!link.valid()) link = realServer.accept();
    return link.valid();
  }));
  std::string stream = capture("a-tcp-direct/tcp-server-to-client.bin");
  std::vector<Msg> expected;
  for (const Msg& m : decodeAll(stream, 24)) {
    // 4 and 1 are the recorded server's ids for the position report and Tracker0. The client must
    // translate them into its own posQuat and tracker, or its handler would not get these
    // messages.
    if (m.header.type == 4 && m.header.sender == 1) expected.push_back(m);
  }
  ASSERT_GT(expected.size(), 100u);
  ASSERT_TRUE(link.sendAll(stream));
  ASSERT_TRUE(pumpUntil({client}, [&] { return reports.payloads.size() == expected.size(); }));
  EXPECT_TRUE(client->connected());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(expected[i].payload, reports.payloads[i]) << i;
    EXPECT_EQ(expected[i].header.seconds, reports.times[i].tv_sec);
    EXPECT_EQ(expected[i].header.microseconds, reports.times[i].tv_usec);
  }
  ASSERT_EQ(1u, announce.payloads.size());
  // The length is given because the text starts with zero bytes; it is the big-endian number 2.
  EXPECT_EQ(std::string("\0\0\0\x02", 4), announce.payloads[0]);

  link.readAvailable();
  EXPECT_EQ(ourCookie(), link.in.substr(0, 24));
  PeerSetup s = readSetup(link.in);
  EXPECT_EQ(0, s.udpPort);
  EXPECT_EQ("Tracker0", s.senders.at(tracker));
  EXPECT_EQ("vrpn_Tracker Pos_Quat", s.types.at(posQuat));
}

TEST_F(OurClient, LobsARealServerAndTakesItsUdpReports) {
  RawListener realLob(SOCK_DGRAM);
  std::string name = "Tracker0@127.0.0.1:" + std::to_string(realLob.port());
  attach(vrpn_get_connection_by_name(name.c_str(), NULL, NULL, NULL, NULL, NULL, true));
  std::string request;
  ASSERT_TRUE(pumpUntil({client}, [&] {
    request = realLob.recvDatagram();
    return !request.empty();
  }));
  ASSERT_EQ('\0', request.back());
  std::size_t space = request.find(' ');
  ASSERT_NE(std::string::npos, space);
  EXPECT_EQ("127.0.0.1", request.substr(0, space));
  // The digits end at the closing zero, where stoi stops.
  uint16_t listenPort = static_cast<uint16_t>(std::stoi(request.substr(space + 1)));

  // Here the test plays the server and calls the client back on the port from its lob.
  RawTcp link = RawTcp::connectTo(listenPort);
  ASSERT_TRUE(link.valid());
  RawListener realUdpIn(SOCK_DGRAM);
  ASSERT_TRUE(link.sendAll(withUdpPort(capture("b-udp-lob/tcp-server-to-client.bin"), realUdpIn.port())));
  ASSERT_TRUE(pumpUntil({client}, [&] { return announce.payloads.size() == 1; }));
  PeerSetup s;
  // The setup may arrive in pieces, so everything read so far is decoded again on each round.
  ASSERT_TRUE(pumpUntil({client}, [&] {
    link.readAvailable();
    s = readSetup(link.in);
    return s.udpPort != 0 && s.types.size() >= 3;
  }));
  EXPECT_TRUE(s.udpFirst);
  EXPECT_EQ("127.0.0.1", s.udpAddress);

  // A datagram from another local address is not from our server: ignored.
  std::string datagrams = capture("b-udp-lob/udp-server-to-client-first5.bin");
  int other = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  // Bound by hand to fix the source address; the port is left at 0 for the system to choose.
  from.sin_addr.s_addr = inet_addr("127.0.0.2");
  ASSERT_EQ(0, ::bind(other, reinterpret_cast<sockaddr*>(&from), sizeof from));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(s.udpPort);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The first recorded datagram, 888 bytes. The same bytes are accepted further down, so only
  // their source can be why they are ignored here.
  ASSERT_EQ(888, ::sendto(other, datagrams.data(), 888, 0, reinterpret_cast<sockaddr*>(&to), sizeof to));
  ::close(other);
  // Gives the datagram time to arrive; checking at once would find no reports in either case.
  pumpFor({client}, 100);
  EXPECT_EQ(0u, reports.payloads.size());

  // Sent in pieces of 888 bytes because each recorded datagram has to arrive as one of its own.
  // Together they carry five reports.
  for (std::size_t off = 0; off < datagrams.size(); off += 888) {
    ASSERT_TRUE(realUdpIn.sendTo(s.udpPort, datagrams.substr(off, 888)));
  }
  ASSERT_TRUE(pumpUntil({client}, [&] { return reports.payloads.size() == 5; }));
  EXPECT_EQ(decodeAll(datagrams.substr(0, 888), 0)[0].payload, reports.payloads[0]);
}

}  // namespace
