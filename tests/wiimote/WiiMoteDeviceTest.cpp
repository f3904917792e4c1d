// vrpn_WiiMote on a real server connection (127.0.0.1, ephemeral port), seen
// through VRPN clients on the same connection (local delivery) and through a
// loopback client connection.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "tests/support/ScriptedBackend.h"
#include "vrpn_Analog.h"
#include "vrpn_Analog_Output.h"
#include "vrpn_Button.h"
#include "vrpn_Connection.h"
#include "wiimote/ReplayBackend.h"
#include "wiimote/SimBackend.h"
#include "wiimote/vrpn_WiiMote.h"

namespace {

// Builds a sample with no spots seen, then sets the listed channels. Channels not listed, other
// than 4 to 15, keep the values of a new WiiMoteSample. The seconds are fixed, so usec alone tells
// samples apart by their stamps.
WiiMoteSample sampleWith(std::initializer_list<std::pair<int, double>> values, long usec = 0) {
  WiiMoteSample s;
  for (int i = 4; i < 16; ++i) s.channel[i] = -1;
  for (const auto& [ch, v] : values) s.channel[ch] = v;
  s.time.tv_sec = 1766370001;
  s.time.tv_usec = usec;
  return s;
}

// Runs a device, its VRPN clients and the server connection in one thread, while the device talks
// to its backend on a thread of its own. Tests therefore change the remote first and then turn the
// main loop until the effect shows.
struct WiiMoteDevice : ::testing::Test {
  vrpn_Connection* conn = nullptr;
  // Shared with the backend inside the device, so a test can steer the remote, and can still read
  // its log after the device is gone.
  std::shared_ptr<ScriptedRemote> remote = std::make_shared<ScriptedRemote>();
  std::unique_ptr<vrpn_WiiMote> dev;
  std::unique_ptr<vrpn_Analog_Remote> analog;
  std::unique_ptr<vrpn_Analog_Output_Remote> output;
  std::vector<vrpn_ANALOGCB> reports;

  // Static because VRPN takes a plain function pointer; the fixture comes back through the user
  // data pointer given at registration.
  static void VRPN_CALLBACK onReport(void* self, const vrpn_ANALOGCB info) {
    static_cast<WiiMoteDevice*>(self)->reports.push_back(info);
  }

  void SetUp() override {
    // Port 0 lets the system pick a free port, so tests running side by side do not collide.
    conn = vrpn_create_server_connection("127.0.0.1:0");
    ASSERT_TRUE(conn->doing_okay());
  }
  void TearDown() override {
    // The clients and the device use the connection, so they go before it is deleted. The device's
    // destructor also ends its thread.
    output.reset();
    analog.reset();
    dev.reset();
    delete conn;
  }

  // The order of the switches differs from the constructor's: reorder comes first here and last
  // there. All three are unsigned, so the compiler would not notice a swap.
  void make(std::unique_ptr<WiiMoteBackend> backend, unsigned reorder = 1, unsigned useMS = 1, unsigned useIR = 1) {
    dev = std::make_unique<vrpn_WiiMote>("WiiMote0", conn, std::move(backend), 0, useMS, useIR, reorder);
    clients();
  }
  void makeScripted(unsigned reorder = 1, unsigned useMS = 1, unsigned useIR = 1) {
    make(std::make_unique<ScriptedBackend>(remote), reorder, useMS, useIR);
  }
  void clients() {
    analog = std::make_unique<vrpn_Analog_Remote>("WiiMote0", conn);
    ASSERT_EQ(analog->register_change_handler(this, onReport), 0);
    output = std::make_unique<vrpn_Analog_Output_Remote>("WiiMote0", conn);
  }
  void turn() {
    dev->mainloop();
    analog->mainloop();
    output->mainloop();
    conn->mainloop();
  }
  // Turns the main loop until `done` holds; false after 10 s (a hang guard,
  // not a speed requirement).
  bool until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      // The loop is turned before the condition is tested, so at least one turn happens even if
      // the condition already holds.
      turn();
      if (done()) return true;
      // The pause gives the device's thread time to run between turns.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  void connectRemote() {
    remote->setPresent(true);
    // The connection is made on the device's thread, so it is not there yet when setPresent
    // returns. A failed ASSERT in this helper leaves the helper, not the calling test.
    ASSERT_TRUE(until([&] { return dev->isValid(); }));
  }
  // Pushes a sample and a marker sample after it; returns once the marker's
  // report arrived, so that everything before it has been published.
  void deliver(const WiiMoteSample& s) {
    remote->push(s);
    WiiMoteSample marker = s;
    // The offset makes the marker differ from the sample, so it is published even though unchanged
    // samples are not. With channel 95 at 0 the marker carries 1000, and the 0 of the next
    // delivered sample is then a change again.
    marker.channel[95] = s.channel[95] + 1000;
    remote->push(marker);
    const double want = marker.channel[95];
    ASSERT_TRUE(until([&] { return !reports.empty() && reports.back().channel[95] == want; }));
    // Drops the marker's report, so the test sees its own sample's report last.
    reports.pop_back();
  }
};

TEST_F(WiiMoteDevice, PublishesNinetySixChannelsOnlyWhenOneChangedStampedWithTheSampleTime) {
  makeScripted();
  connectRemote();
  for (int i = 0; i < 20; ++i) turn();
  EXPECT_TRUE(reports.empty()) << "nothing is reported before the first sample";

  remote->push(sampleWith({{0, 0.875}, {1, 0.04}, {2, -0.08}, {3, 1}, {4, 412}, {5, 380}, {6, 3}, {7, 611}}, 10));
  // Differs from the sample before it in the stamp alone, which must not count as a change.
  remote->push(sampleWith({{0, 0.875}, {1, 0.04}, {2, -0.08}, {3, 1}, {4, 412}, {5, 380}, {6, 3}, {7, 611}}, 20));
  remote->push(sampleWith({{0, 0.875}, {1, 0.04}, {2, -0.08}, {3, 1}, {4, 413}, {5, 380}, {6, 3}, {7, 611}}, 30));
  ASSERT_TRUE(until([&] { return reports.size() >= 2; }));
  // More turns after the second report give a wrongly sent third one time to arrive before the
  // exact count is checked.
  for (int i = 0; i < 20; ++i) turn();
  ASSERT_EQ(reports.size(), 2u) << "the unchanged second sample sends nothing";
  EXPECT_EQ(reports[0].num_channel, 96);
  EXPECT_EQ(reports[0].msg_time.tv_sec, 1766370001);
  EXPECT_EQ(reports[0].msg_time.tv_usec, 10);
  // Stamp 30 shows that the second report is the third sample, not the skipped one with stamp 20.
  EXPECT_EQ(reports[1].msg_time.tv_usec, 30);
  const double want[16] = {0.875, 0.04, -0.08, 1, 412, 380, 3, 611, -1, -1, -1, -1, -1, -1, -1, -1};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(reports[0].channel[i], want[i]) << i;
  for (int i = 16; i < 96; ++i) EXPECT_EQ(reports[0].channel[i], 0) << i;
  EXPECT_EQ(reports[1].channel[4], 413);
}

TEST_F(WiiMoteDevice, ABurstWakesTheMainThreadAndIsPublishedInBoundedBatches) {
  makeScripted();
  connectRemote();
  const int wake = dev->wakeDescriptor();
  ASSERT_GE(wake, 0);
  struct pollfd p = {wake, POLLIN, 0};
  EXPECT_EQ(0, ::poll(&p, 1, 0)) << "nothing handed over yet";
  const int burst = 40;
  // Channel 95 carries the index, so neighbouring samples differ and each is due a report, and the
  // order can be checked afterwards.
  for (int i = 0; i < burst; ++i) remote->push(sampleWith({{95, static_cast<double>(i)}}, i));
  p.revents = 0;
  ASSERT_EQ(1, ::poll(&p, 1, 10000)) << "the hand-over wakes a thread waiting on the descriptor";
  ASSERT_TRUE(until([&] {
    // Read after the turn that until has just made, so the difference counts the reports of the
    // single mainloop call below.
    const std::size_t before = reports.size();
    dev->mainloop();
    EXPECT_LE(reports.size() - before, vrpn_WiiMote::kSamplesPerMainloop) << "one mainloop's batch";
    return reports.size() == static_cast<std::size_t>(burst);
  }));
  for (int i = 0; i < burst; ++i) EXPECT_EQ(i, reports[static_cast<std::size_t>(i)].channel[95]);
  p.revents = 0;
  // Taking the last sample must also clear the descriptor, or a main thread waiting on it would
  // wake again and again with nothing to do.
  EXPECT_EQ(0, ::poll(&p, 1, 0)) << "everything was taken";
}

TEST_F(WiiMoteDevice, ReachesAClientOnALoopbackConnection) {
  makeScripted();
  const std::string name = "WiiMote0@tcp://127.0.0.1:" + std::to_string(vrpn_server_listen_port(conn));
  vrpn_Analog_Remote client(name.c_str());
  std::vector<vrpn_ANALOGCB> got;
  // The lambda captures nothing, so it converts to the plain function pointer VRPN wants; the
  // vector travels as user data.
  client.register_change_handler(&got, [](void* v, const vrpn_ANALOGCB info) {
    static_cast<std::vector<vrpn_ANALOGCB>*>(v)->push_back(info);
  });
  connectRemote();
  // Wait for the client before pushing. A report goes out just when a value changes, so a client
  // that joined later would miss this one. Its own mainloop has to run here because turn does not
  // know about it.
  ASSERT_TRUE(until([&] {
    client.mainloop();
    return client.connectionPtr() && client.connectionPtr()->connected();
  }));
  remote->push(sampleWith({{0, 0.5}, {4, 100}, {5, 200}, {6, 2}}, 77));
  ASSERT_TRUE(until([&] {
    client.mainloop();
    return !got.empty();
  }));
  EXPECT_EQ(got[0].num_channel, 96);
  EXPECT_EQ(got[0].channel[0], 0.5);
  EXPECT_EQ(got[0].channel[6], 2);
  EXPECT_EQ(got[0].channel[7], -1);
  EXPECT_EQ(got[0].msg_time.tv_usec, 77);
}

TEST_F(WiiMoteDevice, ButtonsAreReorderedWhenAsked) {
  struct Press {
    std::vector<vrpn_BUTTONCB> got;
  };
  for (unsigned reorder : {0u, 1u}) {
    // The fixture's SetUp has already run, so the first round also takes down what is there before
    // building anew. Each round gets its own connection, device and remote, and no button state
    // carries over.
    TearDown();
    SetUp();
    remote = std::make_shared<ScriptedRemote>();
    reports.clear();
    makeScripted(reorder);
    // Local to the round, so it is destroyed before the connection it uses is deleted by the next
    // TearDown.
    vrpn_Button_Remote buttons("WiiMote0", conn);
    Press press;
    buttons.register_change_handler(&press, [](void* p, const vrpn_BUTTONCB b) {
      if (b.state) static_cast<Press*>(p)->got.push_back(b);
    });
    connectRemote();
    WiiMoteSample s = sampleWith({});
    // These are bits 7, 12 and 0, which are the button numbers expected when no reordering is
    // asked for.
    s.buttons = 0x0080 | 0x1000 | 0x0001;  // Home, plus, "2"
    remote->push(s);
    ASSERT_TRUE(until([&] {
      buttons.mainloop();
      return press.got.size() >= 3;
    }));
    std::vector<int> pressed;
    for (const auto& b : press.got) pressed.push_back(b.button);
    // The order in which the presses arrive is not part of the check.
    std::sort(pressed.begin(), pressed.end());
    if (reorder)
      EXPECT_EQ(pressed, (std::vector<int>{0, 2, 6}));  // Home 0, "2" 2, plus 6
    else
      EXPECT_EQ(pressed, (std::vector<int>{0, 7, 12}));  // library bits
  }
}

TEST_F(WiiMoteDevice, WithoutMotionSensingOrCameraThoseChannelsKeepTheirValues) {
  makeScripted(1, /*useMS=*/0, /*useIR=*/0);
  connectRemote();
  // Channel 95 belongs to neither switched-off group, so the marker that deliver waits for still
  // gets through.
  deliver(sampleWith({{0, 0.25}, {1, 0.5}, {4, 100}, {5, 100}, {6, 1}}));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].channel[0], 0.25);
  EXPECT_EQ(reports[0].channel[1], 0);
  EXPECT_EQ(reports[0].channel[4], 0) << "still the initial 0, not the sample's spot";
}

struct OutputCase {
  double value;
  int level;  // expected level in force afterwards; 0: unchanged from 3
};

TEST_F(WiiMoteDevice, SensitivityRequestsAreClampedThenTruncatedAndNaNIgnored) {
  makeScripted();
  connectRemote();
  // Clamping to 1 to 5 comes before truncation: 9.7 becomes 5, and 3.99 stays in range and is cut
  // to 3. The other order would convert 1e300 or infinity to an integer, which C++ leaves
  // undefined.
  const OutputCase cases[] = {
      {4.0, 4},
      {2.9, 2},
      {5.0, 5},
      {1.0, 1},
      {0.5, 1},
      {-3.0, 1},
      {9.7, 5},
      {1e300, 5},
      {-1e300, 1},
      {std::numeric_limits<double>::infinity(), 5},
      {-std::numeric_limits<double>::infinity(), 1},
      {3.99, 3},
  };
  for (const OutputCase& c : cases) {
    output->request_change_channel_value(1, c.value);
    ASSERT_TRUE(until([&] { return remote->sensitivity() == c.level && dev->sensitivityLevel() == c.level; }))
        << "value " << c.value << " gave " << remote->sensitivity();
    // Without this step the neighbouring cases 1.0, 0.5 and -3.0, which all give level 1, would
    // pass before their requests were handled.
    output->request_change_channel_value(1, c.level == 2 ? 4 : 2);  // move away so each case is a change
    ASSERT_TRUE(until([&] { return remote->sensitivity() != c.level; }));
  }
  output->request_change_channel_value(1, 4);
  ASSERT_TRUE(until([&] { return remote->sensitivity() == 4; }));
  const std::size_t logged = remote->log().size();
  output->request_change_channel_value(1, std::numeric_limits<double>::quiet_NaN());
  // Requests are handled in order, so once the rumble is on, the NaN before it has been dealt
  // with. The log may then have grown by this one line alone.
  output->request_change_channel_value(0, 1.0);  // a later request, to know the NaN was handled
  ASSERT_TRUE(until([&] { return remote->rumble(); }));
  EXPECT_EQ(remote->sensitivity(), 4);
  EXPECT_EQ(dev->sensitivityLevel(), 4);
  const std::vector<std::string> log = remote->log();
  ASSERT_EQ(log.size(), logged + 1);
  EXPECT_EQ(log.back(), "rumble 1");
}

TEST_F(WiiMoteDevice, RumbleFollowsTheHalfwayMarkAndMultiChannelRequestsOnlyRumble) {
  makeScripted();
  connectRemote();
  const struct {
    double value;
    bool on;
  } cases[] = {{0.5, true}, {0.49, false}, {1.0, true}, {0.0, false}, {7.0, true}, {-1.0, false}};
  // The cases alternate between on and off, so each request has to change the state and the wait
  // cannot be met by the one before. 0.5 itself counts as on.
  for (const auto& c : cases) {
    output->request_change_channel_value(0, c.value);
    ASSERT_TRUE(until([&] {
      return remote->rumble() == c.on && !remote->log().empty() &&
             remote->log().back() == (c.on ? "rumble 1" : "rumble 0");
    })) << c.value;
  }
  // The last case left the rumble off, so the 1.0 has a visible effect. The 5.0 stands where the
  // sensitivity would be and must leave it at 3.
  double values[3] = {1.0, 5.0, 2.0};
  output->request_change_channels(3, values);
  ASSERT_TRUE(until([&] { return remote->rumble(); }));
  EXPECT_EQ(remote->sensitivity(), 3) << "only the first value is applied, to the rumble";
}

TEST_F(WiiMoteDevice, OutOfRangeOutputChannelIsRefusedAsVrpnDoes) {
  makeScripted();
  connectRemote();
  testing::internal::CaptureStderr();
  output->request_change_channel_value(2, 1.0);
  output->request_change_channel_value(127, 1.0);
  output->request_change_channel_value(0, 1.0);  // marker
  // The result is kept and asserted after the capture has ended; a failed ASSERT in between would
  // leave stderr captured.
  const bool done = until([&] { return remote->rumble(); });
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(done);
  const std::string line = "vrpn_WiiMote::handle_request_message(): Index out of bounds\n";
  ASSERT_NE(err.find(line), std::string::npos) << err;
  // Searches again from one character past the first match, so two separate lines are needed for
  // the two refused requests.
  EXPECT_NE(err.find(line, err.find(line) + 1), std::string::npos) << "once per refused request";
  const std::vector<std::string> log = remote->log();
  EXPECT_EQ(log.back(), "rumble 1");
  EXPECT_EQ(log[log.size() - 2], "sensitivity 3") << "nothing else reached the remote";
}

TEST_F(WiiMoteDevice, MalformedOutputRequestsFromTheNetworkChangeNothing) {
  makeScripted();
  connectRemote();
  // The sender name and the message type names must match the device's exactly, as VRPN finds the
  // handler by them.
  const vrpn_int32 sender = conn->register_sender("WiiMote0");
  const vrpn_int32 one = conn->register_message_type("vrpn_Analog_Output Change_request");
  const vrpn_int32 many = conn->register_message_type("vrpn_Analog_Output Change_Channels_request");
  struct timeval now {};
  // Packs the integers and then the doubles in network byte order, and leaves off the last cut
  // bytes. A complete single-channel request is two 4-byte integers and an 8-byte double, 16
  // bytes, so a cut of 1 sends 15.
  auto send = [&](vrpn_int32 type, std::initializer_list<vrpn_int32> ints, std::initializer_list<double> doubles,
                  int cut = 0) {
    char buf[64];
    char* p = buf;
    vrpn_int32 left = sizeof buf;
    for (vrpn_int32 v : ints) vrpn_buffer(&p, &left, v);
    for (double v : doubles) vrpn_buffer(&p, &left, v);
    conn->pack_message(static_cast<vrpn_uint32>(p - buf - cut), now, type, sender, buf, vrpn_CONNECTION_RELIABLE);
  };
  const std::size_t logged = remote->log().size();
  testing::internal::CaptureStderr();
  send(one, {1, 0}, {4.0}, 1);    // one byte short
  send(one, {1, 0}, {4.0, 5.0});  // eight bytes too many
  send(one, {}, {});              // empty
  send(many, {-1, 0}, {});        // negative count
  send(many, {2, 0}, {1.0}, 0);   // count larger than the values sent
  send(many, {0, 0}, {});         // no values: nothing to apply
  // Lets the bad requests be handled before the good one is sent, so any effect of theirs would
  // already be in the log.
  for (int i = 0; i < 20; ++i) turn();
  send(one, {0, 0}, {1.0});  // a well-formed request still works
  const bool applied = until([&] { return remote->rumble(); });
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(applied);
  const std::vector<std::string> log = remote->log();
  ASSERT_EQ(log.size(), logged + 1);
  EXPECT_EQ(log.back(), "rumble 1");
  EXPECT_EQ(dev->sensitivityLevel(), 3);
}

TEST_F(WiiMoteDevice, RequestsBeforeAConnectionAreAppliedWhenItComesAndAgainAfterEveryReconnection) {
  makeScripted();
  output->request_change_channel_value(1, 4);
  output->request_change_channel_value(0, 1);
  for (int i = 0; i < 20; ++i) turn();
  EXPECT_FALSE(dev->isValid());
  // The level is stored at once, although there is no remote to send it to yet.
  EXPECT_EQ(dev->sensitivityLevel(), 4);
  connectRemote();

  remote->setPresent(false);
  ASSERT_TRUE(until([&] { return !dev->isValid(); }));
  remote->setPresent(true);
  ASSERT_TRUE(until([&] { return dev->isValid(); }));
  ASSERT_TRUE(until([&] { return remote->log().size() >= 7; }));
  // The sensitivity was requested first but the rumble is applied first: what is kept is the
  // latest state, sent in a fixed order, not a queue of requests.
  EXPECT_EQ(remote->log(), (std::vector<std::string>{"connect", "rumble 1", "sensitivity 4", "disconnect", "connect",
                                                     "rumble 1", "sensitivity 4"}));
  EXPECT_EQ(remote->connections(), 2);
}

TEST_F(WiiMoteDevice, ConnectDisconnectReconnectAsSeenThroughIsValid) {
  makeScripted();
  EXPECT_FALSE(dev->isValid());
  ASSERT_TRUE(until([&] { return remote->connectAttempts() >= 3; })) << "keeps searching while none is found";
  EXPECT_FALSE(dev->isValid());

  testing::internal::CaptureStderr();
  connectRemote();
  deliver(sampleWith({{0, 0.875}, {4, 500}, {5, 300}, {6, 2}}));
  remote->setPresent(false);
  const bool lost = until([&] { return !dev->isValid(); });
  // With one connection made so far this waits for the sixth attempt in all, the failed ones from
  // the start included, so the device must go on searching after the loss.
  const bool searching = until([&] { return remote->connectAttempts() >= remote->connections() + 5; });
  remote->setPresent(true);
  const bool back = until([&] { return dev->isValid(); });
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(lost);
  ASSERT_TRUE(searching);
  ASSERT_TRUE(back);
  EXPECT_NE(err.find("vrpn_WiiMote: Wii Remote 1 disconnected (scripted); searching for it again"), std::string::npos)
      << err;
  EXPECT_NE(err.find("vrpn_WiiMote: Wii Remote 1 connected (scripted)"), std::string::npos) << err;
  EXPECT_EQ(remote->connections(), 2);

  // The channels kept their values through the gap; new data flows again.
  const std::size_t before = reports.size();
  deliver(sampleWith({{0, 0.875}, {4, 501}, {5, 300}, {6, 2}}));
  ASSERT_EQ(reports.size(), before + 1);
  EXPECT_EQ(reports.back().channel[4], 501);
}

TEST_F(WiiMoteDevice, DeletingTheDeviceWhileItsThreadSearchesEndsTheThread) {
  // Set before the device exists, because its thread may start to search as soon as it is
  // constructed.
  remote->setSearchBlocks(true);
  makeScripted();
  ASSERT_TRUE(until([&] { return remote->connectAttempts() >= 1; }));
  dev.reset();  // would hang (and time out) if the search were not interrupted
  EXPECT_EQ(remote->connectAttempts(), 1);
  // The one reference left is the fixture's own.
  EXPECT_EQ(remote.use_count(), 1) << "the backend went with the device";

  // The simulator in its connection delay, likewise.
  SimBackend::Options o;
  // An hour, far beyond the patience of a test run, so the deletion has to interrupt the delay.
  o.connectDelay = 3600;
  make(std::make_unique<SimBackend>(o));
  for (int i = 0; i < 5; ++i) turn();
  dev.reset();
}

TEST_F(WiiMoteDevice, DeletingAConnectedDeviceSwitchesTheRumbleOffAndDisconnects) {
  makeScripted();
  connectRemote();
  output->request_change_channel_value(0, 1.0);
  // The rumble must really be on before the deletion, or finding it off afterwards would prove
  // nothing.
  ASSERT_TRUE(until([&] { return remote->rumble(); }));
  testing::internal::CaptureStderr();
  dev.reset();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(remote->rumble());
  EXPECT_FALSE(remote->connected());
  EXPECT_EQ(remote->log().back(), "disconnect");
  EXPECT_EQ(err.find("disconnected"), std::string::npos) << "deleting is not losing the remote: " << err;
}

TEST_F(WiiMoteDevice, UnknownBackendOrUnreadableRecordingIsOneLineAndARemoteThatNeverConnects) {
  const char* values[] = {"bluetooth", "replay:/nonexistent/recording.csv", "replay:"};
  for (const char* value : values) {
    setenv("NODVANE_WIIMOTE", value, 1);
    testing::internal::CaptureStderr();
    auto d = std::make_unique<vrpn_WiiMote>("WiiMote0", conn, 0, 1, 1, 1);
    analog = std::make_unique<vrpn_Analog_Remote>("WiiMote0", conn);
    output = std::make_unique<vrpn_Analog_Output_Remote>("WiiMote0", conn);
    output->request_change_channel_value(1, 4);  // accepted, harmless
    for (int i = 0; i < 50; ++i) {
      // The device is held in d and dev is empty, so turn and until, which use dev, cannot be
      // called here.
      d->mainloop();
      conn->mainloop();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(d->isValid()) << value;
    EXPECT_TRUE(d->backendName().empty()) << value;
    EXPECT_EQ(d->sensitivityLevel(), 4) << value;
    // One line over the constructor and 50 turns: the reason is given once and not repeated as the
    // loop goes on.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << value << ": " << err;
    EXPECT_NE(err.find("the Wii Remote will not connect"), std::string::npos) << err;
    output.reset();
    analog.reset();
  }
  unsetenv("NODVANE_WIIMOTE");
}

TEST_F(WiiMoteDevice, ChoosesTheSimulatorFromTheEnvironmentAndPublishesItsHeadWithTheTruth) {
  setenv("NODVANE_WIIMOTE", "sim", 1);
  setenv("NODVANE_SIM_PATH", "still", 1);
  setenv("NODVANE_SIM_POSITION", "0,0,1", 1);
  setenv("NODVANE_SIM_CONNECT_DELAY", "0", 1);
  testing::internal::CaptureStderr();
  dev = std::make_unique<vrpn_WiiMote>("WiiMote0", conn, 0, 1, 1, 1);
  // Unset straight after construction, so the constructor has to have read them, and a failure
  // further down cannot leave them to later tests.
  unsetenv("NODVANE_WIIMOTE");
  unsetenv("NODVANE_SIM_PATH");
  unsetenv("NODVANE_SIM_POSITION");
  unsetenv("NODVANE_SIM_CONNECT_DELAY");
  clients();
  const bool got = until([&] { return !reports.empty(); });
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got);
  EXPECT_EQ(dev->backendName(), "sim");
  EXPECT_TRUE(dev->isValid());
  // The head 1 m straight ahead: spots 512 +- 139.36, size 3, battery 0.875, level.
  const double want[16] = {0.875, 0, 0, 1, 651, 384, 3, 373, 384, 3, -1, -1, -1, -1, -1, -1};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(reports[0].channel[i], want[i]) << i;
  WiiMoteTruth truth;
  ASSERT_TRUE(dev->latestTruth(truth));
  EXPECT_DOUBLE_EQ(truth.position[2], 1.0);
  EXPECT_DOUBLE_EQ(truth.orientation[3], 1.0);

  // The sensitivity request reaches the simulated camera: at level 5 spots grow by 2.
  output->request_change_channel_value(1, 5);
  // The head stands still, so the larger spot size is itself the change that brings a new report.
  ASSERT_TRUE(until([&] { return reports.back().channel[6] == 5; }));
}

TEST_F(WiiMoteDevice, ReplaysARecordingOneReportPerLineWithItsStampsAndConnectionEvents) {
  ReplayBackend::Options o;
  o.path = std::string(NODVANE_TEST_DATA) + "/wiimote/small.csv";
  o.speed = ReplayBackend::Speed::Fast;
  testing::internal::CaptureStderr();
  make(std::make_unique<ReplayBackend>(o));
  // Three lines come before the disconnected event and one after it, so the fourth report requires
  // the device to reconnect by itself.
  const bool all = until([&] { return reports.size() >= 4; });
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(all);
  EXPECT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[0].channel[4], 412);
  EXPECT_EQ(reports[1].channel[4], 412) << "the repeated line is its own report";
  EXPECT_EQ(reports[1].msg_time.tv_usec, 130034);
  EXPECT_EQ(reports[2].channel[4], -1);
  EXPECT_EQ(reports[2].channel[7], 611);
  EXPECT_EQ(reports[3].channel[4], 700);
  // The last line is short and its missing channels read as 0, unlike the -1 written for an absent
  // spot.
  EXPECT_EQ(reports[3].channel[7], 0);
  EXPECT_EQ(reports[3].msg_time.tv_sec, 1766370002);
  EXPECT_NE(err.find("disconnected (replay:"), std::string::npos) << err;
  EXPECT_TRUE(dev->isValid()) << "connected again, and stays so at the end";
}

TEST_F(WiiMoteDevice, DeletingDuringALongRecordedGapDoesNotWaitForIt) {
  const std::string path = std::string(NODVANE_BINARY_DIR) + "/wiimote-gap-" + std::to_string(getpid()) + ".csv";
  {
    std::ofstream f(path);
    f << "1766370001,0,16,1\n1766370011,0,16,0.5\n";  // ten seconds apart
  }
  ReplayBackend::Options o;
  // The speed is left at its default instead of Fast, so the gap between the two lines is really
  // waited out.
  o.path = path;
  testing::internal::CaptureStderr();
  make(std::make_unique<ReplayBackend>(o));
  const bool first = until([&] { return reports.size() == 1; });
  dev.reset();  // in the middle of the ten-second wait
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(first);
  // The second line must not be hurried out by the deletion.
  EXPECT_EQ(reports.size(), 1u);
  std::remove(path.c_str());
}

}  // namespace
