// The head tracker device's wiring and timing: report schedule, first report,
// reset, time stamps, new clients and the failure messages.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tests/tracking/TrackerFixture.h"

namespace tracking_test {
namespace {

const Eigen::Vector3d kLevel(0, 0, 1);

// The device's own lines of `err`, byte for byte (the VRPN layer may add lines
// of its own about the same condition).
std::string deviceLines(const std::string& err) {
  std::string out;
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    end = end == std::string::npos ? err.size() : end + 1;
    const std::string line = err.substr(start, end - start);
    if (line.rfind("vrpn_Tracker_Nodvane: ", 0) == 0) out += line;
    start = end;
  }
  return out;
}

TEST_F(TrackerFixture, FirstReportCarriesTheInitialPoseAtTheFirstTurn) {
  makeTracker();
  ASSERT_EQ(turn(), 1u);
  const vrpn_TRACKERCB& r = last();
  EXPECT_EQ(r.sensor, 0);
  EXPECT_EQ(r.pos[0], 0.0);
  EXPECT_EQ(r.pos[1], 0.0);
  EXPECT_EQ(r.pos[2], 1.0);
  EXPECT_EQ(r.quat[0], 0.0);
  EXPECT_EQ(r.quat[1], 0.0);
  EXPECT_EQ(r.quat[2], 0.0);
  EXPECT_EQ(r.quat[3], 1.0);
  EXPECT_EQ(r.msg_time.tv_sec, 0);
  EXPECT_EQ(r.msg_time.tv_usec, 0);
  EXPECT_EQ(turn(), 0u);  // nothing new, interval not elapsed
}

struct RateCase {
  float rate;
  double interval;
  long notDueMicros;  // elapsed without a report
  long dueMicros;     // elapsed with one (equality counts for 1/s)
};

TEST_F(TrackerFixture, ReportIntervalFollowsTheRate) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const RateCase cases[] = {
      {0.0f, 1.0 / 60.0, 16666, 16667}, {60.0f, 1.0 / 60.0, 16666, 16667}, {30.0f, 1.0 / 30.0, 33333, 33334},
      {1.0f, 1.0, 999999, 1000000},     {-5.0f, 1.0 / 60.0, 16666, 16667}, {nan, 1.0 / 60.0, 16666, 16667},
      {inf, 1.0 / 60.0, 16666, 16667},
  };
  for (const RateCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "rate " << c.rate);
    makeTracker(c.rate);
    EXPECT_EQ(tracker->report_interval, c.interval);
    EXPECT_EQ(tracker->secondsUntilReportDue(), 0.0) << "the first report is due at once";
    ASSERT_EQ(turn(), 1u);
    for (int round = 0; round < 2; ++round) {  // the interval restarts at each report
      // A wait of what the device says, rounded up to the microsecond, ends
      // exactly when the next report is due.
      EXPECT_EQ(static_cast<long>(std::ceil(tracker->secondsUntilReportDue() * 1e6)), c.dueMicros);
      TestClock::advanceMicros(c.notDueMicros);
      EXPECT_GT(tracker->secondsUntilReportDue(), 0.0);
      EXPECT_EQ(turn(), 0u);
      TestClock::advanceMicros(c.dueMicros - c.notDueMicros);
      EXPECT_EQ(tracker->secondsUntilReportDue(), 0.0);
      EXPECT_EQ(turn(), 1u);
    }
  }
}

TEST_F(TrackerFixture, IntervalReportsRepeatTheLastPoseAndTimeStamp) {
  makeTracker();
  turn();
  sendAnalog(kLevel, {{712, 484, 2}, {512, 484, 2}}, {42, 123456});
  ASSERT_EQ(turn(), 1u);
  const vrpn_TRACKERCB first = last();
  EXPECT_EQ(first.msg_time.tv_sec, 42);
  EXPECT_EQ(first.msg_time.tv_usec, 123456);
  EXPECT_NEAR(first.pos[0], 0.1074, 1e-4);
  for (int i = 0; i < 5; ++i) {
    TestClock::advanceMicros(10000);
    EXPECT_EQ(turn(), 0u);
    TestClock::advanceMicros(6667);
    ASSERT_EQ(turn(), 1u);
    EXPECT_EQ(last().msg_time.tv_sec, 42);
    EXPECT_EQ(last().msg_time.tv_usec, 123456);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(last().pos[k], first.pos[k]);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(last().quat[k], first.quat[k]);
  }
  // The stamp is the latest analog report's, not the time of sending.
  sendAnalog(kLevel, {{712, 484, 2}, {512, 484, 2}}, {43, 7});
  ASSERT_EQ(turn(), 1u);
  EXPECT_EQ(last().msg_time.tv_sec, 43);
  EXPECT_EQ(last().msg_time.tv_usec, 7);
}

TEST_F(TrackerFixture, AnalogReportMakesAReportDueAtOnce) {
  makeTracker();
  turn();
  TestClock::advanceMicros(1000);
  EXPECT_EQ(turn(), 0u);
  sendAnalog(kLevel, {});
  EXPECT_EQ(tracker->secondsUntilReportDue(), 0.0);
  EXPECT_EQ(turn(), 1u);
  EXPECT_EQ(turn(), 0u);
}

// The connection is its owner's to run: the device's mainloop leaves a peer
// that waits to be accepted waiting (with a source on the same connection;
// a source elsewhere is the next test's).
TEST_F(TrackerFixture, MainloopDoesNotRunItsOwnConnection) {
  makeTracker();
  const unsigned short port = vrpn_server_listen_port(connection);
  const std::string name = "Tracker0@tcp://127.0.0.1:" + std::to_string(port);
  vrpn_Connection* peer = vrpn_get_connection_by_name(name.c_str());
  ASSERT_NE(peer, nullptr);
  for (int i = 0; i < 200; ++i) {
    peer->mainloop();
    tracker->mainloop();
    vrpn_SleepMsecs(1);
  }
  EXPECT_FALSE(connection->connected());
  for (int i = 0; i < 3000 && !connection->connected(); ++i) {
    peer->mainloop();
    connection->mainloop();
    vrpn_SleepMsecs(1);
  }
  EXPECT_TRUE(connection->connected());
  peer->removeReference();
}

TEST_F(TrackerFixture, ClockSteppingBackMakesAReportDueAndRestartsTheInterval) {
  makeTracker();
  turn();
  TestClock::now.tv_sec -= 3600;
  EXPECT_EQ(turn(), 1u);
  TestClock::advanceMicros(16666);
  EXPECT_EQ(turn(), 0u);
  TestClock::advanceMicros(1);
  EXPECT_EQ(turn(), 1u);
}

TEST_F(TrackerFixture, ResetReportsTheOriginAtTheNextTurn) {
  makeTracker();
  turn();
  sendAnalog(kLevel, {{712, 484, 2}, {512, 484, 2}});
  turn();
  ASSERT_GT(last().pos[2], 1.3);
  tracker->reset();
  ASSERT_EQ(turn(), 1u);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(last().pos[k], 0.0);
  EXPECT_EQ(last().quat[3], 1.0);
  EXPECT_EQ(tracker->flip_state, 2);
  EXPECT_EQ(tracker->spot_count, 0);
}

TEST_F(TrackerFixture, NewClientGetsAReportBeforeTheInterval) {
  makeTracker();
  turn();
  EXPECT_EQ(turn(), 0u);
  const unsigned short port = vrpn_server_listen_port(connection);
  ASSERT_NE(port, 0);
  const std::string name = "Tracker0@tcp://127.0.0.1:" + std::to_string(port);
  vrpn_Connection* peer = vrpn_get_connection_by_name(name.c_str());
  ASSERT_NE(peer, nullptr);
  // The test clock stands still: only the new client can make a report due.
  for (int i = 0; i < 3000 && !(connection->connected() && tracker->new_data); ++i) {
    peer->mainloop();
    connection->mainloop();
    vrpn_SleepMsecs(1);
  }
  EXPECT_TRUE(connection->connected());
  EXPECT_EQ(turn(), 1u);
  EXPECT_EQ(turn(), 0u);
  peer->removeReference();
}

// The device answers its clients' pings (the server side of every VRPN
// device): a client that hears no answer warns after 3 s.
TEST_F(TrackerFixture, AnswersThePingsOfItsClients) {
  makeTracker();
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 50; ++i) {  // 5 s of test time
    wiimote->mainloop();          // answers the device's own analog client
    tracker->mainloop();
    client->mainloop();
    TestClock::advanceMicros(100000);
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("Tracker0: No response from server"), std::string::npos) << err;
}

// A source name without '*' is opened as a client connection of its own; its
// reports reach the device only through the analog client's mainloop.
TEST_F(TrackerFixture, SourceOnAnotherConnectionIsHeardDuringMainloop) {
  const unsigned short port = vrpn_server_listen_port(connection);
  ASSERT_NE(port, 0);
  const std::string source = "WiiMote0@tcp://127.0.0.1:" + std::to_string(port);
  makeTracker(60.0f, 0.205f, "Tracker0", source.c_str());
  ASSERT_NE(tracker->analog_remote, nullptr);
  for (int i = 0; i < 3000 && !connection->connected(); ++i) {
    tracker->mainloop();
    connection->mainloop();
    vrpn_SleepMsecs(1);
  }
  ASSERT_TRUE(connection->connected());
  sendAnalog(kLevel, {{712, 484, 2}, {512, 484, 2}}, {42, 5});
  EXPECT_EQ(tracker->spot_count, 0);  // not delivered in the process
  for (int i = 0; i < 3000 && tracker->spot_count != 2; ++i) {
    connection->mainloop();
    tracker->mainloop();
    vrpn_SleepMsecs(1);
  }
  ASSERT_EQ(tracker->spot_count, 2);
  EXPECT_NEAR(last().pos[0], 0.1074, 1e-4);
  EXPECT_EQ(last().msg_time.tv_sec, 42);
  EXPECT_EQ(last().msg_time.tv_usec, 5);
}

// ---- failures, with their messages byte for byte ---------------------------

TEST_F(TrackerFixture, WithoutASourceNameTheDeviceStillReportsTheInitialPose) {
  ::testing::internal::CaptureStderr();
  makeTracker(60.0f, 0.205f, "Tracker0", nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "vrpn_Tracker_Nodvane: Can't start without a valid specified Wiimote device!");
  EXPECT_EQ(tracker->analog_remote, nullptr);
  ASSERT_EQ(turn(), 1u);
  EXPECT_EQ(last().pos[2], 1.0);
  sendAnalog(kLevel, {{712, 484, 2}, {512, 484, 2}});
  TestClock::advanceMicros(16667);
  ASSERT_EQ(turn(), 1u);
  EXPECT_EQ(last().pos[2], 1.0);  // never receives spots
}

vrpn_Analog_Remote* noRemote(const char*, vrpn_Connection*) { return nullptr; }

// A client that refuses the change handler.
class RefusingRemote : public vrpn_Analog_Remote {
 public:
  using vrpn_Analog_Remote::vrpn_Analog_Remote;
  int register_change_handler(void*, vrpn_ANALOGCHANGEHANDLER) override { return -1; }
};
vrpn_Analog_Remote* refusingRemote(const char* name, vrpn_Connection* c) { return new RefusingRemote(name, c); }

const char* g_factoryName = nullptr;
vrpn_Connection* g_factoryConnection = nullptr;
vrpn_Analog_Remote* watchedRemote(const char* name, vrpn_Connection* c) {
  g_factoryName = name;
  g_factoryConnection = c;
  return new vrpn_Analog_Remote(name, c);
}

TEST_F(TrackerFixture, StarNameListensOnTheDevicesOwnConnection) {
  vrpn_Tracker_Nodvane::setAnalogRemoteFactoryForTesting(&watchedRemote);
  makeTracker();
  vrpn_Tracker_Nodvane::setAnalogRemoteFactoryForTesting(nullptr);
  EXPECT_STREQ(g_factoryName, "WiiMote0");
  EXPECT_EQ(g_factoryConnection, connection);
  EXPECT_NE(tracker->analog_remote, nullptr);
}

TEST_F(TrackerFixture, SourceFailuresNameTheSourceWithItsStar) {
  struct Case {
    vrpn_Tracker_Nodvane::AnalogRemoteFactory factory;
    const char* message;
  };
  const Case cases[] = {
      {&noRemote, "vrpn_Tracker_Nodvane: Can't open Analog *WiiMote0\n"},
      {&refusingRemote, "vrpn_Tracker_Nodvane: Can't setup change handler on Analog *WiiMote0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    vrpn_Tracker_Nodvane::setAnalogRemoteFactoryForTesting(c.factory);
    ::testing::internal::CaptureStderr();
    makeTracker();
    const std::string err = ::testing::internal::GetCapturedStderr();
    vrpn_Tracker_Nodvane::setAnalogRemoteFactoryForTesting(nullptr);
    EXPECT_EQ(err, c.message);
    EXPECT_EQ(tracker->analog_remote, nullptr);
    // Without a source the device keeps reporting the initial pose.
    reports.clear();
    ASSERT_EQ(turn(), 1u);
    sendAnalog(kLevel, {{712, 484, 2}, {512, 484, 2}});
    TestClock::advanceMicros(16667);
    ASSERT_EQ(turn(), 1u);
    EXPECT_EQ(last().pos[2], 1.0);
  }
}

TEST_F(TrackerFixture, RefusedMessageIsTossedOncePerDueReport) {
  // A name too long for the connection's sender table gives no sender id, so
  // the connection refuses every report.
  const std::string longName(150, 'T');
  makeTracker(60.0f, 0.205f, longName.c_str());
  ::testing::internal::CaptureStderr();
  tracker->mainloop();
  tracker->mainloop();  // not due again: the tossed report counted as sent
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(deviceLines(err), "vrpn_Tracker_Nodvane: cannot write message: tossing\n");
  EXPECT_FALSE(tracker->new_data);
}

TEST_F(TrackerFixture, NoConnectionIsReportedOncePerDueReport) {
  ::testing::internal::CaptureStderr();
  ProbeTracker alone("Lonely", nullptr, "*WiiMote0", 60.0f, 0.205f);
  // "*" names a device on our own connection, and there is none.
  EXPECT_EQ(deviceLines(::testing::internal::GetCapturedStderr()),
            "vrpn_Tracker_Nodvane: Can't open Analog *WiiMote0\n");
  ::testing::internal::CaptureStderr();
  alone.mainloop();
  alone.mainloop();
  TestClock::advanceMicros(16667);
  alone.mainloop();
  EXPECT_EQ(deviceLines(::testing::internal::GetCapturedStderr()),
            "vrpn_Tracker_Nodvane: No valid connection\n"
            "vrpn_Tracker_Nodvane: No valid connection\n");
}

}  // namespace
}  // namespace tracking_test
