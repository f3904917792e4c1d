// Our devices against a real VRPN session (a-tcp-direct). A raw TCP peer
// replays the client side (cookie, descriptions, an analog-output request,
// three pings) to a server holding the same devices as the real one, and
// what comes back is compared with what the real server sent; and the real
// server's side is replayed to our remotes, which must read every report.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/vrpn/devices/devices_fixture.h"

using namespace devtest;

namespace {

// A file that cannot be opened gives an empty string and no error, so the tests check the size or
// message count of what they load before relying on it.
std::string readFile(const std::string& rel) {
  std::ifstream in(std::string(NODVANE_TEST_DATA) + "/vrpn/" + rel, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The header fields are held in host order. len counts the 24-byte header plus the payload and
// leaves the padding out.
struct Msg {
  uint32_t len, sec, usec;
  int32_t sender, type;
  std::string payload;
  // Everything but the sequence counter (and padding, which is garbage in VRPN's output).
  bool sameAs(const Msg& o, bool withTime) const {
    // withTime is false for messages that our server stamps itself, and true where the test passes
    // the recorded stamp on to be sent.
    return len == o.len && sender == o.sender && type == o.type && payload == o.payload &&
           (!withTime || (sec == o.sec && usec == o.usec));
  }
};

// Splits a TCP stream after its 24-byte cookie into whole messages; stops at
// an incomplete one.
std::vector<Msg> parse(const std::string& stream, size_t* used = nullptr) {
  // Bytes after the last whole message are left alone, so a growing buffer can be parsed again
  // from its start. used receives the offset where parsing stopped, which is 24 if no message was
  // complete.
  std::vector<Msg> out;
  size_t at = 24;
  while (stream.size() >= at + 24) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(stream.data() + at);
    Msg m;
    m.len = be32(b);
    // Below 24, m.len - 24 would wrap around in unsigned arithmetic, so parsing ends here.
    if (m.len < 24) break;
    // Payloads are padded to a multiple of 8: len 50 means 26 payload bytes, (26 + 7) / 8 = 4
    // blocks, so the next header starts 24 + 32 = 56 bytes on.
    const size_t padded = 24 + ((m.len - 24 + 7) / 8) * 8;
    if (stream.size() < at + padded) break;
    m.sec = be32(b + 4);
    m.usec = be32(b + 8);
    m.sender = static_cast<int32_t>(be32(b + 12));
    m.type = static_cast<int32_t>(be32(b + 16));
    m.payload = stream.substr(at + 24, m.len - 24);
    out.push_back(m);
    at += padded;
  }
  if (used != nullptr) *used = at;
  return out;
}

}  // namespace

TEST(RealClientSession, OurDevicesAnswerARealClientAsTheRealServerDid) {
  const std::string clientStream = readFile("captures/a-tcp-direct/tcp-client-to-server.bin");
  const std::string realServer = readFile("captures/a-tcp-direct/tcp-server-to-client.bin");
  ASSERT_EQ(clientStream.size(), 1624u);
  const std::vector<Msg> real = parse(realServer);
  // real is indexed up to 27 below without further checks.
  ASSERT_GT(real.size(), 30u);

  vrpn_Connection* server = vrpn_create_server_connection("127.0.0.1:0");
  ASSERT_TRUE(server->doing_okay());
  {
    // Keep the construction order: the descriptions are compared in sequence, and the counts below
    // expect Tracker0 as sender 1 and WiiMote0 as sender 2. The block destroys the devices before
    // the reference to their connection is dropped.
    vrpn_Tracker_Server tracker("Tracker0", server);
    vrpn_Analog_Server analog("WiiMote0", server, 96);
    vrpn_Analog_Output_Server outputs("WiiMote0", server, 2);

    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(vrpn_server_listen_port(server));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Set only after the connect, which may block; from here recv has to return at once, because
    // server and peer take turns on this one thread.
    fcntl(fd, F_SETFL, O_NONBLOCK);
    ASSERT_EQ(send(fd, clientStream.data(), clientStream.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(clientStream.size()));

    std::string got;
    // Each pass runs the devices and the server, drains the socket into got and parses all of got
    // again. Conditions therefore see everything received since the connect, not just what is new.
    auto pumpUntil = [&](const std::function<bool(const std::vector<Msg>&)>& done) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (std::chrono::steady_clock::now() < deadline) {
        tracker.mainloop();
        analog.mainloop();
        outputs.mainloop();
        server->mainloop();
        char buf[65536];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<size_t>(n));
        if (got.size() >= 24 && done(parse(got))) return true;
        vrpn_SleepMsecs(1);
      }
      return false;
    };
    auto count = [](const std::vector<Msg>& ms, int32_t type, int32_t sender) {
      int n = 0;
      for (const Msg& m : ms) n += m.type == type && m.sender == sender ? 1 : 0;
      return n;
    };
    // Descriptions, the channel count and five pongs: one for Tracker0's
    // ping, two for each WiiMote0 ping (the analog and the output device both
    // answer, as VRPN's do).
    ASSERT_TRUE(pumpUntil([&](const std::vector<Msg>& ms) {
      return count(ms, 17, 1) >= 1 && count(ms, 17, 2) >= 4 && count(ms, 21, 2) >= 1;
    })) << got.size()
        << " bytes";
    // The length is given explicitly because the cookie ends in zero bytes: 16 characters of
    // version text, two spaces, a '0' and five zeros make 24.
    EXPECT_EQ(got.substr(0, 24), std::string("vrpn: ver. 07.29  0\0\0\0\0\0", 24));

    std::vector<Msg> ours = parse(got);
    // The 25 descriptions (3 senders, 22 types), byte for byte and in order.
    for (size_t i = 0; i < 25; ++i) {
      ASSERT_LT(i, ours.size());
      EXPECT_TRUE(ours[i].sameAs(real[i], false)) << "description " << i << " type " << ours[i].type;
    }
    // The wait above accepts more pongs than needed; the exact counts here catch a surplus one
    // that has already arrived.
    int pongs1 = count(ours, 17, 1), pongs2 = count(ours, 17, 2);
    EXPECT_EQ(pongs1, 1);
    EXPECT_EQ(pongs2, 4);
    for (const Msg& m : ours) {
      if (m.type == 21) {
        EXPECT_TRUE(m.sameAs(real[25], false));  // Num_Channels_report n = 2
      }
      if (m.type == 17) {
        EXPECT_EQ(m.payload.size(), 0u);
      }
    }
    EXPECT_EQ(outputs.o_channels()[1], 2.5);  // the real client's Change_request

    // The first tracker and analog reports of the real session, with their
    // own values and stamps, must leave our server as the same bytes.
    const Msg& realPose = real[26];
    const Msg& realAnalog = real[27];
    ASSERT_EQ(realPose.type, 4);
    ASSERT_EQ(realAnalog.type, 18);
    // The recorded pose is fed straight into a remote's handler, and the decoded values go back
    // out through report_pose. The byte comparison thus covers decoding and encoding together.
    CapturedMessage pm;
    pm.payload.assign(realPose.payload.begin(), realPose.payload.end());
    pm.time = {static_cast<time_t>(realPose.sec), static_cast<suseconds_t>(realPose.usec)};
    TrackerRemoteProbe decoder("Tracker0");
    vrpn_TRACKERCB pose{};
    decoder.register_change_handler(&pose,
                                    [](void* u, const vrpn_TRACKERCB i) { *static_cast<vrpn_TRACKERCB*>(u) = i; });
    ASSERT_EQ(decoder.posQuat(pm.param()), 0);
    tracker.report_pose(pose.sensor, pm.time, pose.pos, pose.quat);

    // Skips the 8-byte channel count in front of the values; each vrpn_unbuffer call then moves ap
    // on to the next channel.
    const char* ap = realAnalog.payload.data() + 8;
    for (int i = 0; i < 96; ++i) vrpn_unbuffer(&ap, &analog.channels()[i]);
    // Passing the recorded time instead of the current one is what allows the comparison below to
    // include the stamps.
    analog.report(vrpn_CONNECTION_LOW_LATENCY,
                  {static_cast<time_t>(realAnalog.sec), static_cast<suseconds_t>(realAnalog.usec)});
    ASSERT_TRUE(pumpUntil([&](const std::vector<Msg>& ms) { return count(ms, 4, 1) >= 1 && count(ms, 18, 2) >= 1; }));
    ours = parse(got);
    // Every pose and analog message received so far is checked, so an extra report with other
    // values or another stamp fails too.
    for (const Msg& m : ours) {
      if (m.type == 4) {
        EXPECT_TRUE(m.sameAs(realPose, true)) << "Pos_Quat differs";
      }
      if (m.type == 18) {
        EXPECT_TRUE(m.sameAs(realAnalog, true)) << "Analog Channel differs";
      }
    }
    close(fd);
  }
  server->removeReference();
}

TEST(RealServerSession, OurRemotesReadEveryReportOfARealServer) {
  const std::string realServer = readFile("captures/a-tcp-direct/tcp-server-to-client.bin");
  ASSERT_EQ(realServer.size(), 179264u);
  std::vector<Msg> expectedPoses;
  // Kept in stream order, since the received poses are matched to these by index.
  for (const Msg& m : parse(realServer)) {
    if (m.type == 4) expectedPoses.push_back(m);
  }
  ASSERT_EQ(expectedPoses.size(), 200u);

  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t alen = sizeof a;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &alen), 0);
  // accept is polled from the same loop that runs the remotes; a blocking accept would stop them
  // from ever connecting.
  fcntl(listener, F_SETFL, O_NONBLOCK);
  const std::string at = "@tcp://127.0.0.1:" + std::to_string(ntohs(a.sin_port));

  vrpn_Tracker_Remote tracker(("Tracker0" + at).c_str());
  vrpn_Analog_Remote analog(("WiiMote0" + at).c_str());
  vrpn_Analog_Output_Remote outputs(("WiiMote0" + at).c_str());
  // Silences the warnings that remotes print when a server does not respond; this peer only plays
  // back a recording.
  tracker.shutup = analog.shutup = outputs.shutup = true;
  std::vector<vrpn_TRACKERCB> poses;
  std::vector<vrpn_ANALOGCB> analogs;
  // The lambdas capture nothing so that they convert to plain callback pointers; the vector to
  // fill travels as the user data.
  tracker.register_change_handler(&poses, [](void* u, const vrpn_TRACKERCB i) {
    static_cast<std::vector<vrpn_TRACKERCB>*>(u)->push_back(i);
  });
  analog.register_change_handler(&analogs, [](void* u, const vrpn_ANALOGCB i) {
    static_cast<std::vector<vrpn_ANALOGCB>*>(u)->push_back(i);
  });

  // sent is the offset of the next byte to replay. A non-blocking send may take only part of the
  // rest or fail for now, and the following pass resumes from the same offset.
  int peer = -1;
  size_t sent = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline && (poses.size() < 200 || analogs.size() < 200)) {
    tracker.mainloop();
    analog.mainloop();
    outputs.mainloop();
    if (peer < 0) {
      peer = accept(listener, nullptr, nullptr);
      if (peer >= 0) fcntl(peer, F_SETFL, O_NONBLOCK);
    } else {
      if (sent < realServer.size()) {
        const ssize_t n = send(peer, realServer.data() + sent, realServer.size() - sent, MSG_NOSIGNAL);
        if (n > 0) sent += static_cast<size_t>(n);
      }
      // What the remotes send is read and dropped, so that it does not pile up in the socket
      // buffers.
      char sink[4096];
      while (recv(peer, sink, sizeof sink, 0) > 0) {
      }
    }
    vrpn_SleepMsecs(1);
  }
  // The loop also ends at the deadline, so these counts tell a full replay from a timeout.
  ASSERT_EQ(poses.size(), 200u);
  ASSERT_EQ(analogs.size(), 200u);
  EXPECT_EQ(outputs.getNumChannels(), 2);
  for (size_t i = 0; i < poses.size(); ++i) {
    // The stamps must reach the callbacks exactly as recorded; the casts match the unsigned 32-bit
    // header fields.
    EXPECT_EQ(static_cast<uint32_t>(poses[i].msg_time.tv_sec), expectedPoses[i].sec);
    EXPECT_EQ(static_cast<uint32_t>(poses[i].msg_time.tv_usec), expectedPoses[i].usec);
    EXPECT_EQ(poses[i].sensor, 0);
  }
  EXPECT_NEAR(poses[0].pos[0], 0.051, 1e-12);
  EXPECT_EQ(analogs[0].num_channel, 96);
  EXPECT_EQ(analogs[0].channel[4], 414.0);
  if (peer >= 0) close(peer);
  close(listener);
}
