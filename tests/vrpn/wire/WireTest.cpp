// The pure wire code against real VRPN 07.38 bytes and hand-made faults.
// Links nodvane_vrpn_wire alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>

#include "tests/vrpn/wire/WireTestSupport.h"
#include "vrpn/wire/vrpn_ByteOrder.h"
#include "vrpn/wire/vrpn_Cookie.h"
#include "vrpn/wire/vrpn_LobRequest.h"
#include "vrpn/wire/vrpn_MessageDecoder.h"
#include "vrpn/wire/vrpn_MessageHeader.h"
#include "vrpn/wire/vrpn_OutputBuffer.h"
#include "vrpn/wire/vrpn_ServiceName.h"
#include "vrpn/wire/vrpn_SystemMessage.h"
#include "vrpn/wire/vrpn_TranslationTable.h"

using namespace conntest;

namespace {

// Checks the wire classes one by one, feeding them recorded streams and hand-built byte strings
// and comparing the results exactly. For a recorded TCP stream the 24-byte cookie is skipped and
// decodeAll() splits the rest with vrpn_MessageDecoder::decodeOne. The resulting messages are the
// reference for the buffering decoder and the source for re-encoding through vrpn_OutputBuffer.
// Malformed input comes in tables that pair each case with its expected verdict. The tests share
// no state, but within a test the order matters wherever one decoder, buffer or table is carried
// through successive calls.
TEST(VrpnCookie, OursIsTheDocumentedTwentyFourBytes) {
  const unsigned char expected[24] = {0x76, 0x72, 0x70, 0x6e, 0x3a, 0x20, 0x76, 0x65, 0x72, 0x2e, 0x20, 0x30,
                                      0x37, 0x2e, 0x32, 0x39, 0x20, 0x20, 0x30, 0,    0,    0,    0,    0};
  char out[24];
  // The filler makes the five trailing zeros meaningful: a byte that write() skipped would still
  // read 'x'.
  std::memset(out, 'x', sizeof out);
  vrpn_Cookie::write(out);
  EXPECT_EQ(0, std::memcmp(out, expected, 24));
  // The magic ends after the minor version, at 16 bytes; the two spaces, the mode digit at index
  // 18 and the zeros are not part of it.
  EXPECT_STREQ("vrpn: ver. 07.29", vrpn_COOKIE_MAGIC);
}

TEST(VrpnCookie, AcceptanceRule) {
  std::string real = capture("b-udp-lob/tcp-client-to-server.bin").substr(0, 24);
  // The major version must be 07, while another minor version only earns MinorMismatch as long as
  // it is made of digits. Mode 3 passes and mode 4 does not. The explicit 24 is needed because a
  // plain literal would end at its first NUL.
  struct Case {
    std::string cookie;
    vrpn_Cookie::Check expected;
  } cases[] = {
      {real, vrpn_Cookie::MinorMismatch},  // a real 07.38 peer
      {ourCookie(), vrpn_Cookie::Accepted},
      {std::string("vrpn: ver. 07.99  3\0\0\0\0\0", 24), vrpn_Cookie::MinorMismatch},
      {std::string("vrpn: ver. 08.00  0\0\0\0\0\0", 24), vrpn_Cookie::Rejected},
      {std::string("vrpn: ver. 06.29  0\0\0\0\0\0", 24), vrpn_Cookie::Rejected},
      {std::string("vrpn: ver. 99999  0\0\0\0\0\0", 24), vrpn_Cookie::Rejected},  // real VRPN lets this pass
      {std::string("vrpn: ver. 07.2x  0\0\0\0\0\0", 24), vrpn_Cookie::Rejected},
      {std::string("vrpn: ver. 07.29  4\0\0\0\0\0", 24), vrpn_Cookie::Rejected},
      {std::string("vrpn: ver. 07.29\0\0\0\0\0\0\0\0", 24), vrpn_Cookie::Rejected},  // short cookie: mode NUL
      {std::string("GET / HTTP/1.1\r\nHost: x\r\n", 24), vrpn_Cookie::Rejected},
  };
  for (const Case& c : cases) {
    // check() gets a bare pointer and cannot see a short string, so the size is settled first.
    ASSERT_EQ(24u, c.cookie.size());
    EXPECT_EQ(c.expected, vrpn_Cookie::check(c.cookie.data())) << c.cookie.substr(0, 19);
  }
}

// The server's sender description of Tracker0 in the TCP-direct session.
TEST(VrpnMessageHeader, EncoderReproducesRealDescription) {
  std::string stream = capture("a-tcp-direct/tcp-server-to-client.bin");
  // Offset 0x48 is 72: the 24-byte cookie and 48 bytes of earlier messages. The 40 bytes are a
  // 24-byte header and a 13-byte payload padded to 16.
  std::string real = stream.substr(0x48, 40);
  vrpn_MessageHeader h = vrpn_MessageHeader::decode(real.data());
  // The length field counts the header and the unpadded payload: 24 + 4 (count) + 9 ("Tracker0"
  // with its NUL) = 37.
  EXPECT_EQ(37u, h.length);
  // In a description the sender field holds the id being described.
  EXPECT_EQ(1, h.sender);
  EXPECT_EQ(vrpn_CONNECTION_SENDER_DESCRIPTION, h.type);
  EXPECT_EQ(1u, h.sequence);

  vrpn_OutputBuffer out(1000);
  std::string payload = vrpn_SystemMessage::descriptionPayload("Tracker0");
  // The captured time is reused because it is part of the bytes compared. make() takes the payload
  // size, 13, and the header must still carry 37.
  ASSERT_TRUE(out.appendMessage(vrpn_MessageHeader::make(h.seconds, h.microseconds, 1, -1,
                                                         static_cast<vrpn_uint32>(payload.size()), 1),
                                payload.data(), payload.size()));
  ASSERT_EQ(40u, out.size());
  // Header and payload byte for byte; VRPN's padding bytes are garbage, ours zero.
  EXPECT_EQ(real.substr(0, 37), std::string(out.data(), 37));
  EXPECT_EQ(std::string(3, '\0'), std::string(out.data() + 37, 3));
}

TEST(VrpnMessageHeader, EncoderReproducesRealReports) {
  // A real Pos_Quat and analog report (one UDP datagram), re-encoded from
  // their decoded header and payload.
  std::string datagram = capture("b-udp-lob/udp-server-to-client-first5.bin").substr(0, 888);
  // Datagrams carry no cookie, so decoding starts at byte 0. The 888 bytes are two messages, 24 +
  // 64 and 24 + 776.
  std::vector<Msg> msgs = decodeAll(datagram, 0);
  ASSERT_EQ(2u, msgs.size());
  vrpn_OutputBuffer out(vrpn_CONNECTION_UDP_BUFLEN);
  for (const Msg& m : msgs) {
    ASSERT_TRUE(out.appendMessage(vrpn_MessageHeader::make(m.header.seconds, m.header.microseconds, m.header.sender,
                                                           m.header.type, static_cast<vrpn_uint32>(m.payload.size()),
                                                           m.header.sequence),
                                  m.payload.data(), m.payload.size()));
  }
  // Both payloads are multiples of 8, so there is no padding to differ.
  EXPECT_EQ(datagram, std::string(out.data(), out.size()));
}

struct StreamExpectation {
  // Becomes the suffix of the test name, so googletest needs it unique and made of letters, digits
  // or underscores.
  const char* name;
  const char* file;
  // True when the stream must open with a UDP description, false when it must not.
  bool lob;
};

// googletest finds this by argument-dependent lookup; without it a failure would show the struct
// as raw bytes.
void PrintTo(const StreamExpectation& e, std::ostream* os) { *os << e.file; }

class RealStreams : public ::testing::TestWithParam<StreamExpectation> {};

// Decodes the stream in one go and checks its contents, then feeds the same bytes to a buffering
// decoder in random pieces and expects the same messages.
TEST_P(RealStreams, DecodeWholeAndInRandomChunksAlike) {
  std::string bytes = capture(GetParam().file);
  // A missing capture file reads as an empty string, so this also stops the test when the data is
  // not there.
  ASSERT_GT(bytes.size(), 24u);
  // Starts at a value other than 0, so the check below passes only if decodeAll() really wrote it.
  std::size_t rest = 99;
  std::vector<Msg> whole = decodeAll(bytes, 24, &rest);
  EXPECT_EQ(0u, rest) << "stream must end on a message boundary";

  // The lob path starts with the UDP description; every id is described
  // (the real client interleaves sender and type descriptions as its
  // devices register) before the first message that uses it.
  ASSERT_FALSE(whole.empty());
  // The comparison works both ways: a direct stream that began with a UDP description would fail
  // too.
  EXPECT_EQ(GetParam().lob, whole[0].header.type == vrpn_CONNECTION_UDP_DESCRIPTION);
  if (GetParam().lob) {
    std::string addr;
    unsigned short port = 0;
    // A UDP description has the address text in its payload and the port in the header's sender
    // field.
    EXPECT_TRUE(vrpn_SystemMessage::parseUdpDescription(whole[0].payload.data(),
                                                        static_cast<vrpn_uint32>(whole[0].payload.size()),
                                                        whole[0].header.sender, &addr, &port));
    EXPECT_EQ("127.0.0.1", addr);
  }
  // Names by id, filled while walking the stream, so that each ordinary message is checked only
  // against the descriptions that came before it.
  std::map<int, std::string> senders, types;
  int ordinary = 0;
  for (const Msg& m : whole) {
    // Both kinds of description put the described id in the sender field; the type field only
    // tells which map it belongs to.
    if (m.header.type == vrpn_CONNECTION_SENDER_DESCRIPTION || m.header.type == vrpn_CONNECTION_TYPE_DESCRIPTION) {
      std::string name;
      ASSERT_TRUE(
          vrpn_SystemMessage::parseDescription(m.payload.data(), static_cast<vrpn_uint32>(m.payload.size()), &name));
      (m.header.type == vrpn_CONNECTION_SENDER_DESCRIPTION ? senders : types)[m.header.sender] = name;
    } else if (m.header.type >= 0) {
      // Types of 0 and above are ordinary messages. Negative ones are system messages, and those
      // that are not descriptions are passed over.
      ++ordinary;
      EXPECT_EQ(1u, types.count(m.header.type)) << "undescribed type at offset " << m.offset;
      EXPECT_EQ(1u, senders.count(m.header.sender)) << "undescribed sender at offset " << m.offset;
    }
  }
  // Without a single ordinary message the checks in the loop would have passed without testing
  // anything.
  EXPECT_GT(ordinary, 0);
  std::map<int, std::string> expectedSenders = {{0, "VRPN Control"}, {1, "Tracker0"}, {2, "WiiMote0"}};
  EXPECT_EQ(expectedSenders, senders);
  // Checked before the lookups, because operator[] adds an empty name for an id that is absent and
  // would change the size.
  ASSERT_EQ(22u, types.size());
  EXPECT_EQ("VRPN_Connection_Got_First_Connection", types[0]);
  EXPECT_EQ("vrpn_Tracker Pos_Quat", types[4]);
  EXPECT_EQ("vrpn_Base ping_message", types[16]);
  EXPECT_EQ("vrpn_Analog_Output Num_Channels_report", types[21]);

  // The fixed seed gives the same cuts on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  vrpn_MessageDecoder decoder;
  std::vector<Msg> chunked;
  std::size_t off = 24;
  while (off < bytes.size()) {
    // Pieces are 1 to 97 bytes long, so cuts can fall inside a header, a payload or padding. The 1
    // guarantees progress, and the minimum keeps the last piece within the stream.
    std::size_t n = std::min<std::size_t>(bytes.size() - off, 1 + rng() % 97);
    decoder.append(bytes.data() + off, n);
    off += n;
    vrpn_WireMessage m;
    vrpn_MessageDecoder::Result r;
    // One piece can complete several messages, so the decoder is drained before the next append.
    // Each payload is copied out at once and no longer depends on the decoder.
    while ((r = decoder.next(&m)) == vrpn_MessageDecoder::Message) {
      Msg x;
      x.header = m.header;
      x.payload.assign(m.payload, m.header.payloadLength());
      chunked.push_back(x);
    }
    // The inner loop also ends on Error, which would mean that a cut had confused the decoder.
    ASSERT_EQ(vrpn_MessageDecoder::NeedMore, r);
  }
  // The counterpart of the zero rest above: no partial message may be left waiting.
  EXPECT_EQ(0u, decoder.buffered());
  // Must hold before the loop, which indexes both lists with the same k.
  ASSERT_EQ(whole.size(), chunked.size());
  for (std::size_t k = 0; k < whole.size(); ++k) {
    EXPECT_EQ(whole[k].header.length, chunked[k].header.length);
    EXPECT_EQ(whole[k].header.type, chunked[k].header.type);
    EXPECT_EQ(whole[k].payload, chunked[k].payload);
  }
}

// Runs the suite once for each stream; the lambda names the tests, as in
// Captures/RealStreams.DecodeWholeAndInRandomChunksAlike/TcpClient.
INSTANTIATE_TEST_SUITE_P(
    Captures, RealStreams,
    ::testing::Values(StreamExpectation{"TcpClient", "a-tcp-direct/tcp-client-to-server.bin", false},
                      StreamExpectation{"TcpServer", "a-tcp-direct/tcp-server-to-client.bin", false},
                      StreamExpectation{"LobClient", "b-udp-lob/tcp-client-to-server.bin", true},
                      StreamExpectation{"LobServer", "b-udp-lob/tcp-server-to-client.bin", true}),
    [](const ::testing::TestParamInfo<StreamExpectation>& info) { return std::string(info.param.name); });

TEST(VrpnMessageDecoder, RealClientRequestAndServerReports) {
  std::vector<Msg> client = decodeAll(capture("b-udp-lob/tcp-client-to-server.bin"), 24);
  // The request is the last message of the client's recorded stream.
  const Msg& req = client.back();
  ASSERT_EQ(19, req.header.type);
  // 16 bytes: a 4-byte channel, 4 bytes of padding and an 8-byte float.
  ASSERT_EQ(16u, req.payload.size());
  const char* p = req.payload.data();
  // The starting values differ from the expected ones, so a read that did nothing would show.
  vrpn_int32 channel = -1, pad = -1;
  vrpn_float64 value = 0;
  // Each call moves p past what it read, so the calls must follow the order of the fields.
  vrpn_unbuffer(&p, &channel);
  vrpn_unbuffer(&p, &pad);
  vrpn_unbuffer(&p, &value);
  EXPECT_EQ(1, channel);
  EXPECT_EQ(0, pad);
  EXPECT_EQ(2.5, value);

  // The real server streams one Pos_Quat (64 bytes) and one analog (776) per turn.
  std::vector<Msg> server = decodeAll(capture("a-tcp-direct/tcp-server-to-client.bin"), 24);
  int posquat = 0, analog = 0, pongs = 0;
  for (const Msg& m : server) {
    if (m.header.type == 4) {
      ++posquat;
      EXPECT_EQ(64u, m.payload.size());
    } else if (m.header.type == 18) {
      ++analog;
      EXPECT_EQ(776u, m.payload.size());
    } else if (m.header.type == 17) {
      ++pongs;
    }
  }
  // Each turn sends both reports, so the counts must match; the lower bound keeps two zeros from
  // passing.
  EXPECT_EQ(posquat, analog);
  EXPECT_GE(posquat, 190);
  EXPECT_EQ(5, pongs);

  // Every real datagram walks to its exact end.
  std::string udp = capture("b-udp-lob/udp-server-to-client-first5.bin");
  // The file holds datagrams of 888 bytes back to back. Each is decoded alone, since messages do
  // not run on from one datagram to the next.
  for (std::size_t d = 0; d < udp.size(); d += 888) {
    std::size_t rest = 1;
    std::vector<Msg> msgs = decodeAll(udp.substr(d, 888), 0, &rest);
    EXPECT_EQ(2u, msgs.size());
    EXPECT_EQ(0u, rest);
  }
}

// NeedMore is right while further bytes could still complete the message, Error once the length
// field itself rules that out.
TEST(VrpnMessageDecoder, RejectsOrWaitsOnMalformedFrames) {
  // rawMessage() writes the given length as it stands, so it can contradict the payload. Rounded
  // up to a multiple of 8 in 32 bits, 0xffffffff would wrap to 0. In "padding missing" the payload
  // is complete, but only 29 of the 32 padded bytes are there, so the decoder must wait.
  struct Case {
    const char* what;
    std::string bytes;
    vrpn_MessageDecoder::Result expected;
  } cases[] = {
      {"truncated header", std::string(23, '\0'), vrpn_MessageDecoder::NeedMore},
      {"length below header", rawMessage(23, 0, 0, ""), vrpn_MessageDecoder::Error},
      {"length zero", rawMessage(0, 0, 0, ""), vrpn_MessageDecoder::Error},
      {"huge length", rawMessage(0xffffffffu, 0, 0, ""), vrpn_MessageDecoder::Error},
      {"one byte over the limit", rawMessage(24 + vrpn_MAX_INCOMING_PAYLOAD + 1, 0, 0, ""), vrpn_MessageDecoder::Error},
      {"largest allowed, payload not here yet", rawMessage(24 + vrpn_MAX_INCOMING_PAYLOAD, 0, 0, ""),
       vrpn_MessageDecoder::NeedMore},
      {"padding missing", rawMessage(24 + 5, 0, 0, "abcde", false), vrpn_MessageDecoder::NeedMore},
      {"empty payload", rawMessage(24, 3, 16, ""), vrpn_MessageDecoder::Message},
  };
  for (const Case& c : cases) {
    // A fresh decoder for each case, because an error lasts for the decoder's life.
    vrpn_MessageDecoder d;
    d.append(c.bytes.data(), c.bytes.size());
    vrpn_WireMessage m;
    EXPECT_EQ(c.expected, d.next(&m)) << c.what;
    if (c.expected == vrpn_MessageDecoder::Error) {
      EXPECT_FALSE(d.error().empty());
      // A well-formed message must not revive the decoder: after a bad length it cannot know where
      // the next message starts.
      std::string more = rawMessage(24, 0, 0, "");
      d.append(more.data(), more.size());
      EXPECT_EQ(vrpn_MessageDecoder::Error, d.next(&m)) << c.what << ": an error must stick";
    }
  }
}

TEST(VrpnSystemMessage, DescriptionPayloads) {
  // The count, 9, includes the NUL, so the payload is 4 + 9 = 13 bytes. The \x09 escape ends there
  // because T is not a hex digit.
  EXPECT_EQ(std::string("\0\0\0\x09Tracker0\0", 13), vrpn_SystemMessage::descriptionPayload("Tracker0"));
  // The count must fit the payload, and the name's only NUL must be the last byte counted; bytes
  // after it are ignored. The 100-byte limit covers the count field as well: 4 + 96 passes, 4 + 98
  // does not. Adding 4 to the huge count would wrap to 3 in 32 bits.
  struct Case {
    const char* what;
    std::string payload;
    bool ok;
  } cases[] = {
      {"good", be32(4) + std::string("abc\0", 4), true},
      {"good with trailing bytes", be32(4) + std::string("abc\0zz", 6), true},
      {"count beyond payload", be32(9) + std::string("abc\0", 4), false},
      {"huge count", be32(0xffffffffu) + std::string("abc\0", 4), false},
      {"no NUL at the end", be32(3) + std::string("abc", 3), false},
      {"NUL inside", be32(4) + std::string("a\0c\0", 4), false},
      {"empty name", be32(1) + std::string("\0", 1), false},
      {"only the count", be32(0), false},
      {"longer than 100 bytes", be32(98) + std::string(97, 'n') + std::string(1, '\0'), false},
      {"exactly 100 bytes", be32(96) + std::string(95, 'n') + std::string(1, '\0'), true},
  };
  for (const Case& c : cases) {
    std::string name = "untouched";
    EXPECT_EQ(c.ok,
              vrpn_SystemMessage::parseDescription(c.payload.data(), static_cast<vrpn_uint32>(c.payload.size()), &name))
        << c.what;
  }
  std::string addr;
  unsigned short port = 0;
  std::string good("127.0.0.1\0", 10);
  EXPECT_TRUE(vrpn_SystemMessage::parseUdpDescription(good.data(), 10, 38822, &addr, &port));
  EXPECT_EQ(38822, port);
  EXPECT_FALSE(vrpn_SystemMessage::parseUdpDescription(good.data(), 10, 0, &addr, &port));
  // The port arrives as a 32-bit field; cut to 16 bits without a range check, 70000 would turn
  // into 4464.
  EXPECT_FALSE(vrpn_SystemMessage::parseUdpDescription(good.data(), 10, 70000, &addr, &port));
  EXPECT_FALSE(vrpn_SystemMessage::parseUdpDescription(good.data(), 9, 38822, &addr, &port));  // no NUL
  EXPECT_FALSE(vrpn_SystemMessage::parseUdpDescription("\0", 1, 38822, &addr, &port));         // empty text
  // The text's form is the network layer's to judge (tests/vrpn/net/EndpointTest.cpp).
  EXPECT_TRUE(vrpn_SystemMessage::parseUdpDescription("evil.host\0", 10, 38822, &addr, &port));
  EXPECT_EQ("evil.host", addr);
}

TEST(VrpnLobRequest, RealDatagramAndValidation) {
  std::string real = capture("b-udp-lob/udp-lob-datagram.bin");
  std::string host;
  unsigned short port = 0;
  ASSERT_TRUE(vrpn_LobRequest::parse(real.data(), real.size(), &host, &port));
  EXPECT_EQ("127.0.0.1", host);
  EXPECT_EQ(34991, port);
  // Compares whole strings, so the length of the datagram must match as well as its text.
  EXPECT_EQ(real, vrpn_LobRequest::format("127.0.0.1", 34991));

  // Leading and repeated spaces are skipped and text after the port is ignored. Ports 1023 and
  // 65536 are refused, and so are hosts containing ';' or '/'.
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"localhost 5000", true},
      {"  10.0.0.1   2000 trailing", true},
      {"127.0.0.1 1023", false},
      {"127.0.0.1 65536", false},
      {"127.0.0.1 -3000", false},
      {"127.0.0.1", false},
      {"", false},
      {"127.0.0.1;rm 5000", false},
      {"host/x 5000", false},
      {"127.0.0.1 port", false},
      {std::string(250, 'a') + " 5000", false},  // the port lies beyond the 199 bytes read
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.ok, vrpn_LobRequest::parse(c.text.data(), c.text.size(), &host, &port)) << c.text;
  }
}

TEST(VrpnServiceName, ClientAndServerForms) {
  // The last '@' separates device from host, so "a@b@host:7" has device "a@b"; with no '@' the
  // device is empty. A missing port becomes 3883. The tcp: prefix, with or without slashes, sets
  // tcpOnly, while x-vrpn: does not.
  struct Case {
    const char* name;
    bool ok;
    const char* device;
    const char* host;
    unsigned short port;
    bool tcpOnly;
  } cases[] = {
      {"Tracker0@localhost", true, "Tracker0", "localhost", 3883, false},
      {"Tracker0@127.0.0.1:39302", true, "Tracker0", "127.0.0.1", 39302, false},
      {"Tracker0@tcp://127.0.0.1:3883", true, "Tracker0", "127.0.0.1", 3883, true},
      {"Tracker0@tcp:host:4000", true, "Tracker0", "host", 4000, true},
      {"Tracker0@x-vrpn://host:4001", true, "Tracker0", "host", 4001, false},
      {"Tracker0@x-vrpn:host", true, "Tracker0", "host", 3883, false},
      {"a@b@host:7", true, "a@b", "host", 7, false},
      {"host:9", true, "", "host", 9, false},
      {"Tracker0@", false, "", "", 0, false},
      {"Tracker0@:3883", false, "", "", 0, false},
      {"Tracker0@host:99999", false, "", "", 0, false},
      {"Tracker0@host:12ab", false, "", "", 0, false},
      {"Tracker0@host:0", false, "", "", 0, false},
  };
  for (const Case& c : cases) {
    std::string error;
    std::optional<vrpn_ServiceName> parsed = vrpn_ServiceName::parseClient(c.name, error);
    // Stops the test on a wrong verdict, since *parsed below needs a value.
    ASSERT_EQ(c.ok, parsed.has_value()) << c.name;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    const vrpn_ServiceName& n = *parsed;
    EXPECT_EQ(c.device, n.device) << c.name;
    EXPECT_EQ(c.host, n.host) << c.name;
    EXPECT_EQ(c.port, n.port) << c.name;
    EXPECT_EQ(c.tcpOnly, n.tcpOnly) << c.name;
  }
  std::string host, error;
  unsigned short port = 1;
  EXPECT_TRUE(vrpn_ServiceName::parseServer(":3883", &host, &port, error));
  EXPECT_EQ("", host);
  EXPECT_EQ(3883, port);
  // Port 0 is accepted for a server, though the client form above refuses it.
  EXPECT_TRUE(vrpn_ServiceName::parseServer("127.0.0.1:0", &host, &port, error));
  EXPECT_EQ("127.0.0.1", host);
  EXPECT_EQ(0, port);
  // A null name means the default port; the previous call left 0 here, so 3883 must have been
  // written by this one.
  EXPECT_TRUE(vrpn_ServiceName::parseServer(nullptr, &host, &port, error));
  EXPECT_EQ(3883, port);
  EXPECT_FALSE(vrpn_ServiceName::parseServer(":88888", &host, &port, error));
  EXPECT_FALSE(vrpn_ServiceName::parseServer(":x", &host, &port, error));
}

TEST(VrpnOutputBuffer, WholeMessagesWithinTheLimit) {
  vrpn_OutputBuffer b(64);
  EXPECT_TRUE(b.appendMessage(vrpn_MessageHeader::make(0, 0, 0, 0, 3, 0), "abc", 3));  // 32 bytes
  EXPECT_EQ(32u, b.size());
  EXPECT_EQ(std::string("abc\0\0\0\0\0", 8), std::string(b.data() + 24, 8));
  EXPECT_TRUE(b.appendMessage(vrpn_MessageHeader::make(0, 0, 0, 0, 8, 0), "12345678", 8));  // 64 total
  // Even an empty message needs its 24-byte header. The refused append must leave the buffer as it
  // was, at 64 bytes.
  EXPECT_FALSE(b.appendMessage(vrpn_MessageHeader::make(0, 0, 0, 0, 0, 0), nullptr, 0));
  EXPECT_EQ(64u, b.size());
  // Drops exactly the first message, so data() now begins with the second one's header, of length
  // 24 + 8 = 32.
  b.consume(32);
  EXPECT_EQ(32u, b.size());
  EXPECT_EQ(vrpn_MessageHeader::decode(b.data()).length, 32u);
  // Consumed space can be used again: 32 + 24 = 56 fits in 64.
  EXPECT_TRUE(b.appendMessage(vrpn_MessageHeader::make(0, 0, 0, 0, 0, 0), nullptr, 0));
}

TEST(VrpnTranslationTable, RangeBudgetAndLateResolution) {
  // Ids 0 to 9 are valid, and names still waiting for a local id may take 8 bytes in total.
  vrpn_TranslationTable t(10, 8);
  EXPECT_EQ(vrpn_TranslationTable::IdOutOfRange, t.set(-1, "a", 0));
  EXPECT_EQ(vrpn_TranslationTable::IdOutOfRange, t.set(10, "a", 0));
  // A name that already has its local id costs no budget: otherwise "known" and "later" would need
  // 10 bytes and the set of id 2 would fail.
  EXPECT_EQ(vrpn_TranslationTable::Ok, t.set(9, "known", 4));
  EXPECT_EQ(4, t.lookup(9));
  // An id never set and an id out of range look the same to the caller: -1.
  EXPECT_EQ(-1, t.lookup(3));
  EXPECT_EQ(-1, t.lookup(-5));
  EXPECT_EQ(vrpn_TranslationTable::Ok, t.set(2, "later", -1));
  EXPECT_EQ(-1, t.lookup(2));
  EXPECT_EQ(vrpn_TranslationTable::BudgetExceeded, t.set(3, "toolong", -1));  // 5 + 7 > 8
  EXPECT_EQ(vrpn_TranslationTable::Ok, t.set(2, "abcdefgh", -1));             // replacing frees the old name
  // Gives local id 7 to the entry waiting under this name and releases its 8 bytes, which the next
  // set needs in full.
  t.resolve("abcdefgh", 7);
  EXPECT_EQ(7, t.lookup(2));
  EXPECT_EQ(vrpn_TranslationTable::Ok, t.set(3, "12345678", -1));  // budget freed by resolution
  t.clear();
  EXPECT_EQ(-1, t.lookup(9));
}

}  // namespace
