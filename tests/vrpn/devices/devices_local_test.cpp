// Devices and remotes on one server connection: everything a device sends
// reaches the remotes of the same process during the send (local
// delivery). The connection listens on 127.0.0.1, ephemeral port; no peer
// connects in these tests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/vrpn/devices/devices_fixture.h"

using namespace devtest;

namespace {

// Fake time shared by the tests of this fixture. It moves by hand through advance(), so silences
// of many seconds run without real waiting and stamps taken from the clock can be compared
// exactly.
struct timeval g_now = {1766370000, 0};
void testClock(struct timeval* now) { *now = g_now; }
// Takes seconds but adds milliseconds: 0.5 becomes 500 ms. The sum is normalized, so two half
// steps carry into tv_sec instead of leaving a million microseconds in tv_usec.
void advance(double seconds) {
  g_now = vrpn_TimevalNormalize(vrpn_TimevalSum(g_now, vrpn_MsecsTimeval(seconds * 1000.0)));
}

// Gives each test a fresh server connection and a rewound clock. Devices and remotes are locals of
// the test body, so they are gone before TearDown gives back the fixture's own reference.
class LocalDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    // g_now outlives a test, so without this the seconds added by one test would shift the
    // starting time of the next.
    g_now = {1766370000, 0};
    vrpn_setClockForTesting(testClock);
    conn = vrpn_create_server_connection("127.0.0.1:0");
    ASSERT_NE(conn, nullptr);
  }
  void TearDown() override {
    conn->removeReference();
    // The clock hook would outlive the fixture, so it is taken out again before any other test
    // runs.
    vrpn_setClockForTesting(nullptr);
  }
  vrpn_Connection* conn = nullptr;
};

// Collects the text messages that pass over a connection. The two vectors grow together, so
// texts[i] and severities[i] describe the same message. attach() registers the object's own
// address, so it must stay in place while messages are delivered.
struct TextSeen {
  std::vector<std::string> texts;
  std::vector<vrpn_TEXT_SEVERITY> severities;
  static int VRPN_CALLBACK handler(void* u, vrpn_HANDLERPARAM p) {
    char msg[vrpn_MAX_TEXT_LEN];
    vrpn_TEXT_SEVERITY sev;
    vrpn_uint32 level;
    // The payload has a fixed size however short the text is. EXPECT is used because a fatal
    // assertion needs a function that returns void.
    EXPECT_EQ(p.payload_len, 8 + vrpn_MAX_TEXT_LEN);
    // The result 0 means success. A message that fails to decode is not recorded, so msg and sev
    // are not read unless they were filled in.
    if (vrpn_BaseClassUnique::decode_text_message_from_buffer(msg, &sev, &level, p.buffer, p.payload_len) == 0) {
      static_cast<TextSeen*>(u)->texts.push_back(msg);
      static_cast<TextSeen*>(u)->severities.push_back(sev);
    }
    return 0;
  }
  void attach(vrpn_Connection* c) {
    // No sender is named, so texts from any device or remote on the connection are recorded.
    c->register_handler(c->register_message_type("vrpn_Base text_message"), handler, this);
  }
};

// A device that is three device kinds under one name, as vrpn_WiiMote is.
class ThreeKinds : public vrpn_Analog, public vrpn_Button_Filter, public vrpn_Analog_Output {
 public:
  // All three bases get the same name and connection, from which the test below expects one sender
  // id and one answer to a ping.
  ThreeKinds(const char* name, vrpn_Connection* c)
      : vrpn_Analog(name, c), vrpn_Button_Filter(name, c), vrpn_Analog_Output(name, c) {
    // Each kind keeps its own count, so 96 analog channels, 64 buttons and 2 outputs exist side by
    // side in one object.
    vrpn_Analog::num_channel = 96;
    num_buttons = 64;
    o_num_channel = 2;
  }
  void mainloop() override { server_mainloop(); }
  // The unqualified d_sender_id compiles because the bases share one copy of it; a copy per device
  // kind would make the name ambiguous. The same holds for d_connection below.
  vrpn_int32 senderId() const { return d_sender_id; }
  vrpn_Connection* conn() { return d_connection; }
  void sendText(const char* t) { send_text_message(t, {5, 6}, vrpn_TEXT_ERROR); }
};

}  // namespace

// The ids a real client learns from a real server with Tracker0 and a
// 96-channel WiiMote0 analog with outputs (a-tcp-direct capture): same
// names, same order, so our ids line up with VRPN's.
TEST_F(LocalDevices, RegistrationOrderMatchesARealVrpnServer) {
  // The order of construction is part of the test: ids are given out in order of first
  // registration, so swapping two of these devices would move their types in the table.
  vrpn_Tracker_Server tracker("Tracker0", conn);
  vrpn_Analog_Server analog("WiiMote0", conn, 96);
  vrpn_Analog_Output_Server outputs("WiiMote0", conn, 2);
  // The index in this table is the expected type id: 0 to 3 belong to the connection, 4 to 14 to
  // the tracker. The three vrpn_Base types appear once, at 15 to 17, although all three devices
  // use them, because a name that is already registered keeps its id.
  const char* expected[] = {"VRPN_Connection_Got_First_Connection",
                            "VRPN_Connection_Got_Connection",
                            "VRPN_Connection_Dropped_Connection",
                            "VRPN_Connection_Dropped_Last_Connection",
                            "vrpn_Tracker Pos_Quat",
                            "vrpn_Tracker Velocity",
                            "vrpn_Tracker Acceleration",
                            "vrpn_Tracker To_Room",
                            "vrpn_Tracker Unit_To_Sensor",
                            "vrpn_Tracker Request_Tracker_To_Room",
                            "vrpn_Tracker Request_Unit_To_Sensor",
                            "vrpn_Tracker Workspace",
                            "vrpn_Tracker Request_Tracker_Workspace",
                            "vrpn_Tracker set_update_rate",
                            "vrpn_Tracker Reset_Origin",
                            "vrpn_Base text_message",
                            "vrpn_Base ping_message",
                            "vrpn_Base pong_message",
                            "vrpn_Analog Channel",
                            "vrpn_Analog_Output Change_request",
                            "vrpn_Analog_Output Change_Channels_request",
                            "vrpn_Analog_Output Num_Channels_report"};
  for (int i = 0; i < 22; ++i) {
    ASSERT_NE(conn->message_type_name(i), nullptr) << i;
    EXPECT_STREQ(conn->message_type_name(i), expected[i]) << i;
  }
  // 22 is the first unused id, so the devices registered nothing beyond the table.
  EXPECT_EQ(conn->message_type_name(22), nullptr);
  EXPECT_STREQ(conn->sender_name(1), "Tracker0");
  EXPECT_STREQ(conn->sender_name(2), "WiiMote0");
}

TEST_F(LocalDevices, TrackerReportReachesALocalRemoteDuringTheSend) {
  TrackerProbe tracker("Tracker0", conn, 2);
  vrpn_Tracker_Remote remote("Tracker0", conn);
  std::vector<vrpn_TRACKERCB> got;
  // A lambda without captures converts to the plain function pointer the remote takes, so the
  // vector has to travel as the user pointer.
  remote.register_change_handler(&got, [](void* u, const vrpn_TRACKERCB i) {
    static_cast<std::vector<vrpn_TRACKERCB>*>(u)->push_back(i);
  });
  // Records the raw message beside the decoded report, so the size on the wire can be checked as
  // well as the values.
  Recorder wire;
  wire.attach(conn, "vrpn_Tracker Pos_Quat");

  const vrpn_float64 p[3] = {0.1, -0.2, 1.5}, q[4] = {0, 0, 0.6, 0.8};
  const struct timeval stamp = {1234, 567};
  ASSERT_EQ(tracker.report_pose(1, stamp, p, q), 0);
  ASSERT_EQ(got.size(), 1u);  // delivered inside report_pose, no mainloop needed
  EXPECT_EQ(got[0].sensor, 1);
  EXPECT_EQ(got[0].pos[2], 1.5);
  EXPECT_EQ(got[0].quat[3], 0.8);
  EXPECT_EQ(got[0].msg_time.tv_sec, 1234);
  EXPECT_EQ(got[0].msg_time.tv_usec, 567);
  ASSERT_EQ(wire.seen.size(), 1u);
  // The sensor number and its padding take 8 bytes, and the three position and four quaternion
  // doubles take 56, which makes 64.
  EXPECT_EQ(wire.seen[0].payload.size(), 64u);

  testing::internal::CaptureStderr();
  EXPECT_EQ(tracker.report_pose(2, stamp, p, q), -1);  // only sensors 0 and 1
  EXPECT_EQ(tracker.report_pose(-1, stamp, p, q), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("out of range"), std::string::npos);
  // Still the one good report: the two refused sensors delivered nothing.
  EXPECT_EQ(got.size(), 1u);
}

TEST_F(LocalDevices, TrackerAnswersTransformAndWorkspaceRequests) {
  vrpn_Tracker_Server tracker("Tracker0", conn, 3);
  vrpn_Tracker_Remote remote("Tracker0", conn);
  struct Got {
    int t2r = 0, ws = 0;
    std::vector<vrpn_int32> u2s;
  } got;
  // The three registrations differ in the lambda's parameter type, which picks the overload and
  // with it the message type that is listened to.
  remote.register_change_handler(&got, [](void* u, const vrpn_TRACKERTRACKER2ROOMCB i) {
    ++static_cast<Got*>(u)->t2r;
    // Index 3 is the scalar part; at 1.0 a unit quaternion is the identity, so the tracker starts
    // out with no rotation to the room.
    EXPECT_EQ(i.tracker2room_quat[3], 1.0);
  });
  remote.register_change_handler(&got, [](void* u, const vrpn_TRACKERUNIT2SENSORCB i) {
    static_cast<Got*>(u)->u2s.push_back(i.sensor);
  });
  remote.register_change_handler(&got, [](void* u, const vrpn_TRACKERWORKSPACECB i) {
    ++static_cast<Got*>(u)->ws;
    EXPECT_LT(i.workspace_min[0], i.workspace_max[0]);
  });
  // The request, the device's handler and the delivery of its answer all run inside this call, so
  // the counts below need no mainloop.
  ASSERT_EQ(remote.request_t2r_xform(), 0);
  ASSERT_EQ(remote.request_u2s_xform(), 0);
  ASSERT_EQ(remote.request_workspace(), 0);
  // Answered once, by the device only: the remote forwards requests and
  // never answers them itself.
  EXPECT_EQ(got.t2r, 1);
  // This request is answered once per sensor, in sensor order, so a tracker with 3 sensors sends
  // three messages where the other two requests get one each.
  EXPECT_EQ(got.u2s, (std::vector<vrpn_int32>{0, 1, 2}));
  EXPECT_EQ(got.ws, 1);
}

TEST_F(LocalDevices, AnalogReportsOnlyChangesUnlessAskedAndKeepsTheGivenStamp) {
  AnalogProbe analog("WiiMote0", conn, 96);
  vrpn_Analog_Remote remote("*WiiMote0", conn);  // '*' names the device on this connection
  std::vector<vrpn_ANALOGCB> got;
  ASSERT_EQ(remote.register_change_handler(&got,
                                           [](void* u, const vrpn_ANALOGCB i) {
                                             static_cast<std::vector<vrpn_ANALOGCB>*>(u)->push_back(i);
                                           }),
            0);

  analog.channels()[5] = 384.0;
  analog.report_changes();  // first report: stamped now
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].num_channel, 96);
  EXPECT_EQ(got[0].channel[5], 384.0);
  // No stamp was given, so the report carries the clock's time, and the fake clock has not moved
  // since.
  EXPECT_EQ(got[0].msg_time.tv_sec, g_now.tv_sec);
  EXPECT_EQ(got[0].msg_time.tv_usec, g_now.tv_usec);

  analog.report_changes();  // nothing changed
  EXPECT_EQ(got.size(), 1u);
  analog.report();  // always sends
  EXPECT_EQ(got.size(), 2u);

  analog.channels()[95] = -1.0;
  // Channel 95 is the last of the 96, so the search for changes has to reach the end of the array.
  // The stamp passed in must arrive in place of the clock's time.
  analog.report_changes(vrpn_CONNECTION_LOW_LATENCY, {42, 43});
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].channel[95], -1.0);
  EXPECT_EQ(got[2].msg_time.tv_sec, 42);
  EXPECT_EQ(got[2].msg_time.tv_usec, 43);

  analog.setNumChannels(97);  // a new channel count is a change even with equal values
  analog.report_changes();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[3].num_channel, 97);

  // A handler is looked up by function and user pointer together. This lambda is a different
  // function from the registered one, so nothing matches even though the pointer does.
  EXPECT_EQ(remote.unregister_change_handler(&got, [](void*, const vrpn_ANALOGCB) {}), -1);
}

TEST_F(LocalDevices, AnalogOutputRequestsSetChannelsWithinTheCountAndComplainOtherwise) {
  AnalogOutputProbe server("WiiMote0", conn, 2);
  vrpn_Analog_Output_Remote remote("WiiMote0", conn);
  TextSeen texts;
  texts.attach(conn);
  Recorder wire;
  wire.attach(conn, "vrpn_Analog_Output Change_request");

  EXPECT_EQ(remote.getNumChannels(), 128);  // until the device reports
  ASSERT_TRUE(remote.request_change_channel_value(1, 2.5));
  EXPECT_EQ(server.o_channels()[1], 2.5);
  ASSERT_EQ(wire.seen.size(), 1u);
  // The capture holds the same request, channel 1 set to 2.5, so even the padding bytes have to
  // agree.
  const CapturedMessage real = loadMessage("devices-ao-change-request-msg.bin");
  EXPECT_EQ(wire.seen[0].payload, real.payload);  // byte for byte what a real client sends
  EXPECT_TRUE(texts.texts.empty());

  // The remote still assumes 128 channels, so 5 passes its own check and the request goes out. The
  // device has 2 channels, leaves its values alone and answers with an error text.
  ASSERT_TRUE(remote.request_change_channel_value(5, 9.0));  // not an active channel
  EXPECT_EQ(server.o_channels()[5], 0.0);
  ASSERT_EQ(texts.texts.size(), 1u);
  EXPECT_EQ(texts.severities[0], vrpn_TEXT_ERROR);
  EXPECT_NE(texts.texts[0].find("channel 5 is not active"), std::string::npos);

  vrpn_float64 three[3] = {0.75, 4.0, 8.0};
  // Indices 0 and 1 are set and the third value is dropped. The device complains about the
  // surplus, which brings the texts to 2.
  ASSERT_TRUE(remote.request_change_channels(3, three));  // more values than channels: first two
  EXPECT_EQ(server.o_channels()[0], 0.75);
  EXPECT_EQ(server.o_channels()[1], 4.0);
  EXPECT_EQ(server.o_channels()[2], 0.0);
  EXPECT_EQ(texts.texts.size(), 2u);

  // These are refused by the remote itself. 128 is one past the last channel index, 127, while as
  // a count 128 would still be allowed, so 129 is the first count refused.
  EXPECT_FALSE(remote.request_change_channel_value(128, 1.0));
  EXPECT_FALSE(remote.request_change_channels(-1, three));
  EXPECT_FALSE(remote.request_change_channels(129, three));

  // A hand-made negative count reaches the device and is refused there.
  char bad[8];
  // vrpn_buffer moves p forward and lowers room by what it writes, so bad keeps pointing at the
  // start for the send. Two 4-byte integers take room from 8 to 0.
  char* p = bad;
  vrpn_int32 room = 8;
  vrpn_buffer(&p, &room, static_cast<vrpn_int32>(-4));
  vrpn_buffer(&p, &room, static_cast<vrpn_int32>(0));
  // Packed straight onto the connection, because the remote's own call turns a negative count away
  // before it sends anything.
  conn->pack_message(8, g_now, server.request_channels_m_id, conn->register_sender("WiiMote0"), bad,
                     vrpn_CONNECTION_RELIABLE);
  EXPECT_EQ(texts.texts.size(), 3u);
  EXPECT_EQ(server.o_channels()[0], 0.75);
}

TEST_F(LocalDevices, AnalogOutputRemoteTakesTheDevicesChannelCountWithinRange) {
  // No device is built here, so the count reports this remote sees are the ones the test packs by
  // hand.
  vrpn_Analog_Output_Remote remote("WiiMote0", conn);
  const vrpn_int32 report = conn->register_message_type("vrpn_Analog_Output Num_Channels_report");
  const vrpn_int32 sender = conn->register_sender("WiiMote0");
  auto send = [&](std::vector<char> payload) {
    conn->pack_message(static_cast<vrpn_uint32>(payload.size()), g_now, report, sender, payload.data(),
                       vrpn_CONNECTION_RELIABLE);
  };
  testing::internal::CaptureStderr();
  send(Payload().i32(2).bytes);
  EXPECT_EQ(remote.getNumChannels(), 2);
  // 129 and -1 lie just outside the accepted 0 to 128. The 3-byte and 8-byte payloads are shorter
  // and longer than the 4 bytes of a count. After each of them the earlier valid count of 2 must
  // still stand.
  for (const std::vector<char>& bad :
       {Payload().i32(129).bytes, Payload().i32(-1).bytes, std::vector<char>(3, 0), Payload().i32(7).i32(7).bytes}) {
    send(bad);
    EXPECT_EQ(remote.getNumChannels(), 2);
  }
  // Zero is a valid count. Accepting it also shows that the remote still listens after the refused
  // reports.
  send(Payload().i32(0).bytes);
  EXPECT_EQ(remote.getNumChannels(), 0);
  testing::internal::GetCapturedStderr();
}

TEST_F(LocalDevices, PingsAreAnsweredPerSenderOnceTheDeviceRunsItsMainloop) {
  vrpn_Tracker_Server tracker("Tracker0", conn);
  vrpn_Tracker_Remote remote("Tracker0", conn);
  Recorder pings, pongs;
  pings.attach(conn, "vrpn_Base ping_message");
  pongs.attach(conn, "vrpn_Base pong_message");
  TextSeen texts;
  texts.attach(conn);

  testing::internal::CaptureStderr();
  remote.mainloop();  // first ping
  ASSERT_EQ(pings.seen.size(), 1u);
  EXPECT_EQ(pings.seen[0].sender, conn->register_sender("Tracker0"));
  EXPECT_TRUE(pings.seen[0].payload.empty());
  EXPECT_TRUE(pongs.seen.empty());  // the device has not run its mainloop yet

  // Half a second after the first ping is too early for another one, so the count stays at 1.
  advance(0.5);
  remote.mainloop();
  EXPECT_EQ(pings.seen.size(), 1u);
  advance(0.5);
  remote.mainloop();  // one second without a pong: ping again
  EXPECT_EQ(pings.seen.size(), 2u);

  // The clock stands 1 s after the first ping here; two more steps bring it to 3 s, where the
  // warnings begin.
  for (int i = 0; i < 2; ++i) {
    advance(1.0);
    remote.mainloop();
  }
  ASSERT_FALSE(texts.texts.empty());  // >= 3 s of silence
  EXPECT_NE(texts.texts.back().find("No response from server for >= 3 seconds"), std::string::npos);
  EXPECT_EQ(texts.severities.back(), vrpn_TEXT_WARNING);

  tracker.mainloop();  // installs the ping handler
  advance(1.0);
  // Delivery is local, so the ping, the pong and the text about the restored contact all happen
  // within this one call.
  remote.mainloop();  // the next ping is answered at once
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(pongs.seen.size(), 1u);
  EXPECT_EQ(pongs.seen[0].sender, conn->register_sender("Tracker0"));
  EXPECT_NE(texts.texts.back().find("re-established"), std::string::npos);
  EXPECT_NE(err.find("No response from server"), std::string::npos);

  const size_t pings_before = pings.seen.size();
  // Five seconds is longer than both the ping interval and the 3 s limit, so a remote still
  // waiting for a pong would ping or warn here.
  advance(5.0);
  remote.mainloop();  // answered: no more pings, no warnings
  EXPECT_EQ(pings.seen.size(), pings_before);
}

TEST_F(LocalDevices, SilentServerIsDeclaredFlatlinedAfterTenSecondsOnce) {
  vrpn_Analog_Remote remote("WiiMote0", conn);  // nobody serves WiiMote0
  TextSeen texts;
  texts.attach(conn);
  testing::internal::CaptureStderr();
  // Sends the first ping at time 0, from which the silence is measured.
  remote.mainloop();
  // Runs on to 14 s. The text at 10 s is the flatline and is not counted as a warning, and the
  // steps from 11 to 14 s show that nothing is repeated afterwards.
  for (int i = 0; i < 14; ++i) {
    advance(1.0);
    remote.mainloop();
  }
  testing::internal::GetCapturedStderr();
  int flatlined = 0, warnings = 0;
  for (size_t i = 0; i < texts.texts.size(); ++i) {
    if (texts.texts[i].find("flatlined") != std::string::npos) ++flatlined;
    if (texts.severities[i] == vrpn_TEXT_WARNING) ++warnings;
  }
  EXPECT_EQ(flatlined, 1);
  EXPECT_EQ(warnings, 7);  // at 3, 4, ... 9 s
}

TEST_F(LocalDevices, ShutupSilencesTheRemotesWarnings) {
  vrpn_Analog_Remote remote("WiiMote0", conn);
  remote.shutup = true;
  TextSeen texts;
  texts.attach(conn);
  testing::internal::CaptureStderr();
  remote.mainloop();
  // Twelve seconds pass both the 3 s and the 10 s marks, so neither the warnings nor the flatline
  // text may show up, on stderr or on the connection.
  for (int i = 0; i < 12; ++i) {
    advance(1.0);
    remote.mainloop();
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(texts.texts.empty());
}

TEST_F(LocalDevices, OneObjectOfThreeKindsHasOneNameOneSenderAndOneReference) {
  TextSeen texts;
  texts.attach(conn);
  Recorder pongs;
  pongs.attach(conn, "vrpn_Base pong_message");
  {
    ThreeKinds device("WiiMote0", conn);
    EXPECT_EQ(device.conn(), conn);
    EXPECT_EQ(device.senderId(), conn->register_sender("WiiMote0"));
    // Has to run before the remote pings, since the ping handler is installed by the device's
    // mainloop.
    device.mainloop();
    vrpn_Analog_Remote remote("WiiMote0", conn);
    remote.mainloop();                 // one ping
    EXPECT_EQ(pongs.seen.size(), 1u);  // one answer, not one per device kind
    device.sendText("boom");
    ASSERT_EQ(texts.texts.size(), 1u);
    EXPECT_EQ(texts.texts[0], "boom");
  }
  // The object and the remote gave back exactly their own references: the
  // connection is alive and works (ASan would see a use after free).
  EXPECT_GE(conn->register_sender("StillAlive"), 0);
}

TEST_F(LocalDevices, AutodeletedHandlersGoWithTheirDevice) {
  Recorder pongs;
  pongs.attach(conn, "vrpn_Base pong_message");
  {
    vrpn_Tracker_Server tracker("Tracker0", conn);
    // Without this call there would be no ping handler to leave behind, and the test would prove
    // nothing.
    tracker.mainloop();
  }
  // The same name gives the same sender, so a handler left over from the destroyed tracker would
  // match this remote's ping.
  vrpn_Tracker_Remote remote("Tracker0", conn);
  testing::internal::CaptureStderr();
  remote.mainloop();  // nobody answers now; a stale handler would crash or answer
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(pongs.seen.empty());
}

TEST_F(LocalDevices, ButtonChangesAndToggles) {
  // A server with 4 buttons that makes report_states callable from the test.
  class Buttons : public vrpn_Button_Server {
   public:
    Buttons(vrpn_Connection* c) : vrpn_Button_Server("Button0", c, 4) {}
    using vrpn_Button::report_states;
  } buttons(conn);
  vrpn_Button_Remote remote("Button0", conn);
  std::vector<std::pair<int, int>> got;
  remote.register_change_handler(&got, [](void* u, const vrpn_BUTTONCB b) {
    static_cast<std::vector<std::pair<int, int>>*>(u)->push_back({b.button, b.state});
  });
  std::vector<vrpn_int32> states;
  remote.register_states_handler(&states, [](void* u, const vrpn_BUTTONSTATESCB s) {
    // The report is passed by value and ends with the callback, so its states are copied out.
    // assign replaces the old content, leaving the latest report alone.
    static_cast<std::vector<vrpn_int32>*>(u)->assign(s.states, s.states + s.num_buttons);
  });

  // Button 2 becomes a toggle that starts switched off: a press flips its reported state.
  buttons.set_toggle(2, vrpn_BUTTON_TOGGLE_OFF);
  // Four buttons are numbered 0 to 3, so 4 is the first number refused.
  EXPECT_EQ(buttons.set_button(4, 1), -1);
  buttons.set_button(0, 1);
  buttons.set_button(2, 1);
  buttons.mainloop();
  buttons.mainloop();  // nothing new
  buttons.set_button(0, 0);
  buttons.set_button(2, 0);  // a toggle ignores releases
  buttons.mainloop();
  buttons.set_button(2, 1);  // second press switches it off
  buttons.mainloop();
  // The first round reports both presses, the second the release of button 0 alone, and the last
  // the toggle going off. Rounds without a change add no pair.
  EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{0, 1}, {2, 1}, {0, 0}, {2, 0}}));

  buttons.set_button(3, 1);
  buttons.mainloop();
  buttons.report_states();
  EXPECT_EQ(states, (std::vector<vrpn_int32>{0, 0, 0, 1}));  // the reported states: toggle 2 is off
}

// A name the protocol cannot carry (over 95 characters: its description
// must fit VRPN's 100-byte limit) leaves a device that says why and refuses
// to report, instead of one that misbehaves. 96 is the first length refused.
TEST_F(LocalDevices, OverlongDeviceNameIsRefusedCleanly) {
  for (std::size_t length : {std::size_t(96), std::size_t(150)}) {
    // Both passes run the same checks, so the length is added to any failure message.
    SCOPED_TRACE(length);
    const std::string longName(length, 'T');
    // Capturing starts before the objects are built, so that a complaint made in a constructor is
    // caught too.
    testing::internal::CaptureStderr();
    vrpn_Tracker_Server tracker(longName.c_str(), conn);
    vrpn_Analog_Remote remote(longName.c_str(), conn);
    const vrpn_float64 p[3] = {0, 0, 0}, q[4] = {0, 0, 0, 1};
    // The sensor and the pose are valid, so the refusal comes from the name.
    EXPECT_EQ(tracker.report_pose(0, {1, 1}, p, q), -1);
    // Refused objects must still put up with having their loops run, as an application would do
    // without checking.
    tracker.mainloop();
    remote.mainloop();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("at most 95 characters"), std::string::npos) << err;
  }
}
