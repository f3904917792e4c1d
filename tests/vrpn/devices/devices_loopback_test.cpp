// Our devices served on a loopback server connection and read by our
// remotes over their own client connection, on the direct TCP path and on
// the UDP lob path. Waiting is bounded by a generous deadline; nothing is
// timed.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/vrpn/devices/devices_fixture.h"

using namespace devtest;

namespace {

// One way for messages to travel, chosen by the scheme in front of the address. Every test of the
// fixture runs once for each Path listed at the end.
struct Path {
  const char* label;
  const char* scheme;  // prefix of the location
};
// GoogleTest finds this by argument-dependent lookup and prints the label instead of the raw bytes
// of the struct.
void PrintTo(const Path& p, std::ostream* os) { *os << p.label; }

// Holds the server side; each test makes its own client connection, mostly by building remotes
// with a name from name(). Both ends run in this one thread, so traffic depends on pump() turning
// their loops.
class LoopbackDevices : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    server = vrpn_create_server_connection("127.0.0.1:0");
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(server->doing_okay());
    // The system chose the port, so the number is read back here for the names the clients connect
    // to.
    port = vrpn_server_listen_port(server);
    ASSERT_NE(port, 0);
  }
  void TearDown() override {
    // TearDown also runs when an assertion in SetUp has failed, and the pointer may then be null.
    if (server != nullptr) server->removeReference();
  }
  // For Tracker0 this gives the device name, an @, the scheme of the current path, and the
  // loopback address with the port. With an empty scheme the address follows the @ directly.
  std::string name(const char* device) const {
    return std::string(device) + "@" + GetParam().scheme + "127.0.0.1:" + std::to_string(port);
  }
  // Turns both sides' loops until `done` or the deadline.
  bool pump(const std::function<bool()>& done, const std::function<void()>& serverTurn,
            const std::function<void()>& clientTurn) {
    // The ten seconds limit a failing test; a passing one returns as soon as its condition holds.
    // A steady clock does not jump when the system time is set.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      // The device goes first, so what it packs can leave in the server's loop and be read by the
      // client in the same round. The condition is looked at after that, so even one that already
      // holds costs a full round.
      serverTurn();
      server->mainloop();
      clientTurn();
      if (done()) return true;
      // Gives the sockets a moment and keeps the loop from spinning at full load.
      vrpn_SleepMsecs(1);
    }
    return false;
  }

  vrpn_Connection* server = nullptr;
  unsigned short port = 0;
};

}  // namespace

TEST_P(LoopbackDevices, TrackerAndAnalogReportsArriveWithTheirStamps) {
  vrpn_Tracker_Server tracker("Tracker0", server);
  vrpn_Analog_Server analog("WiiMote0", server, 96);
  vrpn_Tracker_Remote tremote(name("Tracker0").c_str());
  vrpn_Analog_Remote aremote(name("WiiMote0").c_str());

  std::vector<vrpn_TRACKERCB> poses;
  std::vector<vrpn_ANALOGCB> analogs;
  tremote.register_change_handler(&poses, [](void* u, const vrpn_TRACKERCB i) {
    static_cast<std::vector<vrpn_TRACKERCB>*>(u)->push_back(i);
  });
  aremote.register_change_handler(&analogs, [](void* u, const vrpn_ANALOGCB i) {
    static_cast<std::vector<vrpn_ANALOGCB>*>(u)->push_back(i);
  });

  int n = 0;
  const vrpn_float64 q[4] = {0, 0, 0.6, 0.8};
  auto serverTurn = [&]() {
    // Ties each value to its stamp: round 3 sends x = 0.003 stamped 1003 s and channel 4 = 3
    // stamped 2003 s. A report can then be checked on its own, whichever others were lost on the
    // way.
    ++n;
    const vrpn_float64 p[3] = {0.001 * n, -0.25, 1.0};
    tracker.report_pose(0, {1000 + n, 250}, p, q);
    analog.channels()[4] = n;
    // Channel 4 differs in every round, so there is a change to report each time.
    analog.report_changes(vrpn_CONNECTION_LOW_LATENCY, {2000 + n, 500});
    tracker.mainloop();
    analog.mainloop();
  };
  auto clientTurn = [&]() {
    tremote.mainloop();
    aremote.mainloop();
  };
  ASSERT_TRUE(pump([&]() { return poses.size() >= 5 && analogs.size() >= 5; }, serverTurn, clientTurn))
      << GetParam().label << ": " << poses.size() << " poses, " << analogs.size() << " analog reports";

  // Neither the number nor the order of the rounds is checked, because UDP may drop or reorder
  // reports.
  for (const vrpn_TRACKERCB& r : poses) {
    EXPECT_EQ(r.sensor, 0);
    EXPECT_EQ(r.msg_time.tv_usec, 250);
    EXPECT_DOUBLE_EQ(r.pos[0], 0.001 * static_cast<double>(r.msg_time.tv_sec - 1000));  // stamp belongs to its pose
    EXPECT_EQ(r.quat[3], 0.8);
  }
  for (const vrpn_ANALOGCB& a : analogs) {
    EXPECT_EQ(a.num_channel, 96);
    // Whole numbers this small are exact in a double, so plain equality is enough.
    EXPECT_EQ(a.channel[4], static_cast<double>(a.msg_time.tv_sec - 2000));
  }
}

TEST_P(LoopbackDevices, OutputCountIsAnnouncedAndRequestsAndPingsAreAnswered) {
  AnalogOutputProbe outputs("WiiMote0", server, 2);
  vrpn_Analog_Output_Remote remote(name("WiiMote0").c_str());
  Recorder pongs;
  vrpn_Connection* client = remote.connectionPtr();
  ASSERT_NE(client, nullptr);
  // Attached to the remote's own connection, since the pong arrives on the client side.
  pongs.attach(client, "vrpn_Base pong_message");

  auto serverTurn = [&]() { outputs.mainloop(); };
  auto clientTurn = [&]() { remote.mainloop(); };
  // The remote assumes 128 channels until it is told otherwise, so reading 2 means the device's
  // announcement has crossed the link.
  ASSERT_TRUE(pump([&]() { return remote.getNumChannels() == 2; }, serverTurn, clientTurn)) << GetParam().label;

  ASSERT_TRUE(remote.request_change_channel_value(1, 2.5));
  vrpn_float64 both[2] = {0.25, 3.0};
  // A count of 1 sends both[0] alone. Channel 1 must keep the 2.5 from the request before and not
  // become 3.0, which the wait below checks together with channel 0.
  ASSERT_TRUE(remote.request_change_channels(1, both));
  ASSERT_TRUE(pump([&]() { return outputs.o_channels()[1] == 2.5 && outputs.o_channels()[0] == 0.25; }, serverTurn,
                   clientTurn));
  ASSERT_TRUE(pump([&]() { return !pongs.seen.empty(); }, serverTurn, clientTurn)) << "no pong";
}

TEST_P(LoopbackDevices, TextMessagesFromTheDeviceReachTheRemoteSide) {
  class Talker : public vrpn_Analog_Server {
   public:
    Talker(vrpn_Connection* c) : vrpn_Analog_Server("WiiMote0", c, 1) {}
    // The warning severity and level 3 are what the handler below looks for, so other texts are
    // not taken for this one.
    void say(const char* t) { send_text_message(t, {7, 8}, vrpn_TEXT_WARNING, 3); }
  } device(server);
  vrpn_Analog_Remote remote(name("WiiMote0").c_str());
  vrpn_Connection* client = remote.connectionPtr();
  ASSERT_NE(client, nullptr);
  struct Seen {
    std::vector<std::string> texts;
  } seen;
  // Type and sender are registered on the client connection, because each connection numbers its
  // names for itself.
  client->register_handler(
      client->register_message_type("vrpn_Base text_message"),
      [](void* u, vrpn_HANDLERPARAM p) {
        char msg[vrpn_MAX_TEXT_LEN];
        vrpn_TEXT_SEVERITY sev;
        vrpn_uint32 level;
        EXPECT_EQ(p.payload_len, 1032);
        if (vrpn_BaseClassUnique::decode_text_message_from_buffer(msg, &sev, &level, p.buffer, p.payload_len) == 0 &&
            sev == vrpn_TEXT_WARNING && level == 3) {
          static_cast<Seen*>(u)->texts.push_back(msg);
        }
        return 0;
      },
      &seen, client->register_sender("WiiMote0"));
  bool said = false;
  ASSERT_TRUE(pump([&]() { return !seen.texts.empty(); },
                   [&]() {
                     device.mainloop();
                     // Waits for a client so that there is someone to receive the text; the flag
                     // keeps later rounds from repeating it.
                     if (server->connected() && !said) {
                       device.say("sensitivity out of range");
                       said = true;
                     }
                   },
                   [&]() { remote.mainloop(); }));
  EXPECT_EQ(seen.texts[0], "sensitivity out of range");
}

// As the real client: a Pos_Quat of the wrong length drops the link rather
// than reaching the application; the client comes back and reads the
// reports that follow.
TEST_P(LoopbackDevices, MalformedPosQuatDropsTheLinkAndTheClientReconnects) {
  vrpn_Tracker_Server tracker("Tracker0", server);
  vrpn_Tracker_Remote remote(name("Tracker0").c_str());
  std::vector<vrpn_TRACKERCB> poses;
  remote.register_change_handler(&poses, [](void* u, const vrpn_TRACKERCB i) {
    static_cast<std::vector<vrpn_TRACKERCB>*>(u)->push_back(i);
  });
  vrpn_Connection* client = remote.connectionPtr();
  ASSERT_NE(client, nullptr);
  int drops = 0;
  client->register_handler(
      client->register_message_type(vrpn_dropped_connection),
      [](void* u, vrpn_HANDLERPARAM) {
        ++*static_cast<int*>(u);
        return 0;
      },
      &drops);
  const vrpn_int32 posType = server->register_message_type("vrpn_Tracker Pos_Quat");
  const vrpn_int32 sender = server->register_sender("Tracker0");
  const vrpn_float64 p[3] = {1, 2, 3}, q[4] = {0, 0, 0, 1};
  auto clientTurn = [&]() { remote.mainloop(); };

  // Both ends must be connected first, or there would be no link for the bad message to drop.
  ASSERT_TRUE(
      pump([&]() { return server->connected() && client->connected(); }, [&]() { tracker.mainloop(); }, clientTurn));
  // Four bytes short of the 64 that a Pos_Quat takes. The length alone is wrong, so the content
  // does not matter.
  char bad[60] = {};
  testing::internal::CaptureStderr();
  // Sent reliably, so that it travels over TCP on both paths and cannot be lost.
  server->pack_message(sizeof bad, {9, 9}, posType, sender, bad, vrpn_CONNECTION_RELIABLE);
  // No pose is reported during this wait, so an empty list afterwards shows that the bad message
  // did not reach the handler.
  ASSERT_TRUE(pump([&]() { return drops > 0; }, [&]() { tracker.mainloop(); }, clientTurn)) << "link kept";
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Pos_Quat message with 60 payload bytes"), std::string::npos);
  EXPECT_TRUE(poses.empty());

  ASSERT_TRUE(pump([&]() { return !poses.empty(); },
                   [&]() {
                     // Reports in every round, because one packed while the client is away may not
                     // arrive; the first to get through ends the wait.
                     tracker.report_pose(0, {10, 10}, p, q);
                     tracker.mainloop();
                   },
                   clientTurn))
      << "no report after the reconnect";
  EXPECT_EQ(poses[0].pos[2], 3.0);
}

TEST_P(LoopbackDevices, APeerMaySendRequestsToLocalDevicesButNeverTheirReports) {
  // The devices this process serves, and what its handlers see of each type.
  vrpn_Tracker_Server tracker("Tracker0", server);
  vrpn_Analog_Server analog("WiiMote0", server, 96);
  vrpn_Button_Server buttons("WiiMote0", server, 4);
  vrpn_Analog_Output_Server outputs("WiiMote0", server, 2);
  struct Case {
    const char* sender;
    const char* type;
    std::size_t payload;
    bool report;  // the device's own: a peer's message must never arrive
  };
  // The sizes fit the devices above, so a message is not turned away for its length: 96 channels
  // take 8 + 96 * 8 = 776 bytes and 4 button states 4 + 4 * 4 = 20. The last row must stay a
  // request, because the wait below depends on its arrival.
  const Case cases[] = {
      {"Tracker0", "vrpn_Tracker Pos_Quat", 64, true},
      {"Tracker0", "vrpn_Tracker Velocity", 72, true},
      {"Tracker0", "vrpn_Tracker Acceleration", 72, true},
      {"Tracker0", "vrpn_Tracker To_Room", 56, true},
      {"Tracker0", "vrpn_Tracker Unit_To_Sensor", 64, true},
      {"Tracker0", "vrpn_Tracker Workspace", 48, true},
      {"Tracker0", "vrpn_Base pong_message", 0, true},
      {"WiiMote0", "vrpn_Analog Channel", 776, true},
      {"WiiMote0", "vrpn_Button Change", 8, true},
      {"WiiMote0", "vrpn_Button States", 20, true},
      {"WiiMote0", "vrpn_Analog_Output Num_Channels_report", 4, true},
      {"Tracker0", "vrpn_Tracker Request_Tracker_To_Room", 0, false},
      {"Tracker0", "vrpn_Tracker Request_Unit_To_Sensor", 0, false},
      {"Tracker0", "vrpn_Tracker Request_Tracker_Workspace", 0, false},
      {"Tracker0", "vrpn_Tracker set_update_rate", 8, false},
      {"Tracker0", "vrpn_Tracker Reset_Origin", 0, false},
      {"WiiMote0", "vrpn_Analog_Output Change_request", 16, false},
      {"WiiMote0", "vrpn_Analog_Output Change_Channels_request", 24, false},
      {"WiiMote0", "vrpn_Base ping_message", 0, false},
      {"WiiMote0", "vrpn_Base text_message", 8 + vrpn_MAX_TEXT_LEN, false},
  };
  std::vector<Recorder> seen(sizeof cases / sizeof cases[0]);
  // Recorder i listens on the server for the type of case i, which lets the check at the end walk
  // both lists with one index.
  for (std::size_t i = 0; i < seen.size(); ++i) seen[i].attach(server, cases[i].type);

  // The peer: a client connection that speaks as those devices, every
  // message stamped 5000 s so that it is told from the devices' own.
  vrpn_Connection* peer = vrpn_get_connection_by_name(name("Tracker0").c_str());
  ASSERT_NE(peer, nullptr);
  auto serverTurn = [&]() {
    tracker.mainloop();
    analog.mainloop();
    buttons.mainloop();
    outputs.mainloop();
  };
  auto peerTurn = [&]() { peer->mainloop(); };
  ASSERT_TRUE(pump([&]() { return peer->connected(); }, serverTurn, peerTurn));
  testing::internal::CaptureStderr();
  // One buffer serves all cases: it is as long as the largest payload, the text message, and each
  // send takes as many bytes as its case needs.
  const std::vector<char> zeros(8 + vrpn_MAX_TEXT_LEN, 0);
  for (const Case& c : cases) {
    // RELIABLE: in order on the stream, so the last one arrives last.
    peer->pack_message(static_cast<vrpn_uint32>(c.payload), {5000, 0}, peer->register_message_type(c.type),
                       peer->register_sender(c.sender), zeros.data(), vrpn_CONNECTION_RELIABLE);
  }
  // Order is kept on the stream, so once the last case is here, the earlier ones have been
  // delivered or refused.
  Recorder& last = seen.back();
  const bool delivered = pump([&]() { return !last.seen.empty(); }, serverTurn, peerTurn);
  // The capture ends before the assertion, which would otherwise leave the test with stderr still
  // redirected.
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(delivered) << "the requests did not arrive";
  for (std::size_t i = 0; i < seen.size(); ++i) {
    std::size_t fromPeer = 0;
    // Devices answer some of these requests with reports of the listed types, so a plain count
    // would mix the two; the stamp picks out the peer's messages.
    for (const Recorder::Seen& m : seen[i].seen) fromPeer += m.time.tv_sec == 5000 ? 1 : 0;
    // (A request may come back too: a bad one is answered with an error text of its stamp.)
    if (cases[i].report) {
      EXPECT_EQ(fromPeer, 0u) << "a peer spoke as " << cases[i].sender << ": " << cases[i].type;
    } else {
      EXPECT_GE(fromPeer, 1u) << "a request did not arrive: " << cases[i].sender << " " << cases[i].type;
    }
  }
  EXPECT_NE(err.find("that peers sent as the local device"), std::string::npos) << err;
  // Gives back the reference that vrpn_get_connection_by_name handed to the test.
  peer->removeReference();
}

// The label becomes part of the test name, so it must be unique and consist of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Paths, LoopbackDevices, ::testing::Values(Path{"tcp", "tcp://"}, Path{"lob", ""}),
                         [](const ::testing::TestParamInfo<Path>& i) { return std::string(i.param.label); });
