// Device payloads without a connection: golden bytes from real VRPN
// sessions, decoders fed malformed payloads, text messages, the tracker
// configuration file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "tests/vrpn/devices/devices_fixture.h"

using namespace devtest;

namespace {

// Checks device encoders and decoders by calling them directly and comparing bytes, lengths,
// return values and what the callbacks recorded. A test registers a recorder such as this one,
// passes payloads to a remote's handler, then reads the recorder. The recorder's address travels
// as the userdata pointer and the static callbacks cast it back, so it must have the registered
// type and stay alive while payloads are fed. The encoder tests write into local buffers and
// compare them with captured or hand-written bytes. The configuration tests work on real files,
// and two of them change the working directory of the whole process and must restore it before
// they end.
struct TrackerSeen {
  std::vector<vrpn_TRACKERCB> reports;
  std::vector<std::string> order;  // which list was called, in order
  static void VRPN_CALLBACK all(void* u, const vrpn_TRACKERCB info) {
    static_cast<TrackerSeen*>(u)->reports.push_back(info);
    static_cast<TrackerSeen*>(u)->order.push_back("all");
  }
  // The tag comes from the report's own sensor number, not from the number the handler was
  // registered for. A report for sensor 1 that also reached the handler of sensor 0 would
  // therefore show up as a second "s1".
  static void VRPN_CALLBACK one(void* u, const vrpn_TRACKERCB info) {
    static_cast<TrackerSeen*>(u)->reports.push_back(info);
    static_cast<TrackerSeen*>(u)->order.push_back("s" + std::to_string(info.sensor));
  }
};

struct AnalogSeen {
  std::vector<vrpn_ANALOGCB> reports;
  static void VRPN_CALLBACK cb(void* u, const vrpn_ANALOGCB info) {
    static_cast<AnalogSeen*>(u)->reports.push_back(info);
  }
};

// Takes an explicit length because payloads contain zero bytes, where a string built from the
// pointer alone would end.
std::string bytes(const char* b, size_t n) { return std::string(b, n); }

}  // namespace

// ---- tracker --------------------------------------------------------------

TEST(TrackerPayload, CapturedPosQuatDecodesAndReencodesByteForByte) {
  const CapturedMessage m = loadMessage("devices-posquat-msg.bin");
  // 64 bytes are two 4-byte integers and seven 8-byte doubles, three for the position and four for
  // the quaternion: 8 + 24 + 32.
  ASSERT_EQ(m.payload.size(), 64u);

  TrackerRemoteProbe remote("Tracker0");
  TrackerSeen seen;
  remote.register_change_handler(&seen, TrackerSeen::all);
  ASSERT_EQ(remote.posQuat(m.param()), 0);
  // Must stop the test on failure, since the next line takes a reference to the first element.
  ASSERT_EQ(seen.reports.size(), 1u);
  const vrpn_TRACKERCB& r = seen.reports[0];
  EXPECT_EQ(r.sensor, 0);
  // The first two coordinates are known exactly. The values compared to 1e-4 are written here with
  // four decimals only.
  EXPECT_NEAR(r.pos[0], 0.051, 1e-12);
  EXPECT_NEAR(r.pos[1], -0.25, 1e-12);
  EXPECT_NEAR(r.pos[2], 1.2441, 1e-4);
  EXPECT_EQ(r.quat[0], 0.0);
  EXPECT_EQ(r.quat[1], 0.0);
  EXPECT_NEAR(r.quat[2], 0.2522, 1e-4);
  EXPECT_NEAR(r.quat[3], 0.9677, 1e-4);
  // The rounded numbers above would give about 1.00005, so this tolerance tests digits of the
  // decoded values that the 1e-4 comparisons let pass.
  EXPECT_NEAR(r.quat[2] * r.quat[2] + r.quat[3] * r.quat[3], 1.0, 1e-9);
  EXPECT_EQ(r.msg_time.tv_sec, m.time.tv_sec);  // the stamp passes through untouched
  EXPECT_EQ(r.msg_time.tv_usec, m.time.tv_usec);

  // The decoded doubles go back through the encoder. Comparing all 64 bytes finds a changed bit
  // that the tolerances above would accept.
  TrackerProbe tracker("Tracker0", NULL);
  tracker.d_sensor = r.sensor;
  for (int i = 0; i < 3; ++i) tracker.pos[i] = r.pos[i];
  for (int i = 0; i < 4; ++i) tracker.d_quat[i] = r.quat[i];
  char buf[1000];
  ASSERT_EQ(tracker.encode_to(buf), 64);
  EXPECT_EQ(bytes(buf, 64), bytes(m.payload.data(), 64));
}

TEST(TrackerPayload, SensorNumberIsWrittenTwiceAndBigEndian) {
  TrackerProbe tracker("Tracker0", NULL, 4);
  // Four different bytes, so a swapped byte order cannot produce the same output.
  tracker.d_sensor = 0x01020304;
  tracker.pos[0] = 1.0;  // 3f f0 00 ...
  char buf[64];
  ASSERT_EQ(tracker.encode_to(buf), 64);
  // The length 16 is needed because the literal contains zero bytes. It covers the sensor number
  // twice, 4 bytes each, and then the 8 bytes of pos[0].
  const std::string expected_head("\x01\x02\x03\x04\x01\x02\x03\x04\x3f\xf0\0\0\0\0\0\0", 16);
  EXPECT_EQ(bytes(buf, 16), expected_head);
}

// Every encoder's output is read back by the matching remote decoder.
TEST(TrackerPayload, EveryEncoderRoundTripsThroughTheRemote) {
  TrackerProbe t("Tracker0", NULL, 3);
  TrackerRemoteProbe remote("Tracker0");
  char buf[128];
  // The unit-to-sensor message is written for this sensor, which is why entry 2 of those arrays is
  // filled below and expected back.
  t.d_sensor = 2;
  // Gives vel 0.5, 1.5, 2.5, acc -1.5, -2.5, -3.5 and tracker2room 10, 11, 12. No value occurs
  // twice, so a mixed-up field or index shows.
  for (int i = 0; i < 3; ++i) {
    t.vel[i] = 0.5 + i;
    t.acc[i] = -1.5 - i;
    t.tracker2room[i] = 10.0 + i;
  }
  // A unit quaternion: 0.01 + 0.04 + 0.09 + 0.86 = 1. Its four components differ, so a changed
  // order would be noticed.
  const double q[4] = {0.1, 0.2, 0.3, 0.927361849549570};
  for (int i = 0; i < 4; ++i) t.vel_quat[i] = t.acc_quat[i] = t.tracker2room_quat[i] = t.unit2sensor_quat[2][i] = q[i];
  t.vel_quat_dt = 0.25;
  t.acc_quat_dt = 0.125;
  t.unit2sensor[2][0] = 7.0;

  // One slot for each message type and a shared call count. The slots start zeroed, so a message
  // that was not delivered fails its comparison instead of reading indeterminate values.
  struct Got {
    vrpn_TRACKERVELCB vel{};
    vrpn_TRACKERACCCB acc{};
    vrpn_TRACKERTRACKER2ROOMCB t2r{};
    vrpn_TRACKERUNIT2SENSORCB u2s{};
    vrpn_TRACKERWORKSPACECB ws{};
    int calls = 0;
  } got;
  // The lambdas capture nothing and so convert to plain function pointers. The type of the second
  // parameter selects the overload of register_change_handler, and with it the message the handler
  // is for.
  remote.register_change_handler(&got, [](void* u, const vrpn_TRACKERVELCB i) {
    static_cast<Got*>(u)->vel = i;
    ++static_cast<Got*>(u)->calls;
  });
  remote.register_change_handler(&got, [](void* u, const vrpn_TRACKERACCCB i) {
    static_cast<Got*>(u)->acc = i;
    ++static_cast<Got*>(u)->calls;
  });
  remote.register_change_handler(&got, [](void* u, const vrpn_TRACKERTRACKER2ROOMCB i) {
    static_cast<Got*>(u)->t2r = i;
    ++static_cast<Got*>(u)->calls;
  });
  remote.register_change_handler(&got, [](void* u, const vrpn_TRACKERUNIT2SENSORCB i) {
    static_cast<Got*>(u)->u2s = i;
    ++static_cast<Got*>(u)->calls;
  });
  remote.register_change_handler(&got, [](void* u, const vrpn_TRACKERWORKSPACECB i) {
    static_cast<Got*>(u)->ws = i;
    ++static_cast<Got*>(u)->calls;
  });

  // Copies exactly len bytes, so the decoder sees the length the encoder returned and not the 128
  // bytes of the buffer. The member pointer selects the decoder.
  auto feed = [&](int len, int (TrackerRemoteProbe::*h)(vrpn_HANDLERPARAM)) {
    return (remote.*h)(param(std::vector<char>(buf, buf + len)));
  };
  // 72 bytes: 8 for the sensor number and padding, 24 for the vector, 32 for the quaternion and 8
  // for its time interval. Acceleration has the same layout.
  int len = t.encode_vel_to(buf);
  EXPECT_EQ(len, 72);
  EXPECT_EQ(feed(len, &TrackerRemoteProbe::velocity), 0);
  len = t.encode_acc_to(buf);
  EXPECT_EQ(len, 72);
  EXPECT_EQ(feed(len, &TrackerRemoteProbe::accel), 0);
  // Seven doubles without a sensor number, since this transform belongs to the whole tracker: 7 *
  // 8 = 56.
  len = t.encode_tracker2room_to(buf);
  EXPECT_EQ(len, 56);
  EXPECT_EQ(feed(len, &TrackerRemoteProbe::toRoom), 0);
  len = t.encode_unit2sensor_to(buf);
  EXPECT_EQ(len, 64);
  EXPECT_EQ(feed(len, &TrackerRemoteProbe::unitToSensor), 0);
  // Two corners of three doubles each: 6 * 8 = 48.
  len = t.encode_workspace_to(buf);
  EXPECT_EQ(len, 48);
  EXPECT_EQ(feed(len, &TrackerRemoteProbe::workspace), 0);

  ASSERT_EQ(got.calls, 5);
  EXPECT_EQ(got.vel.sensor, 2);
  EXPECT_EQ(got.vel.vel[2], 2.5);
  EXPECT_EQ(got.vel.vel_quat[3], q[3]);
  EXPECT_EQ(got.vel.vel_quat_dt, 0.25);
  EXPECT_EQ(got.acc.acc[1], -2.5);
  EXPECT_EQ(got.acc.acc_quat_dt, 0.125);
  EXPECT_EQ(got.t2r.tracker2room[0], 10.0);
  EXPECT_EQ(got.t2r.tracker2room_quat[1], q[1]);
  EXPECT_EQ(got.u2s.sensor, 2);
  EXPECT_EQ(got.u2s.unit2sensor[0], 7.0);
  EXPECT_EQ(got.u2s.unit2sensor_quat[2], q[2]);
  // This test does not set the workspace, so these are the bounds the tracker starts with.
  EXPECT_EQ(got.ws.workspace_min[0], -1.0);
  EXPECT_EQ(got.ws.workspace_max[2], 1.0);
}

// The real client refuses any other length (and a negative sensor) and
// drops the link; ours does the same by returning -1, and never calls the
// application with a half-read report.
TEST(TrackerRemoteDecoding, WrongLengthsAndNegativeSensorsAreRefused) {
  TrackerRemoteProbe remote("Tracker0");
  TrackerSeen seen;
  remote.register_change_handler(&seen, TrackerSeen::all);
  // Pairs each handler with the one payload length it accepts.
  struct Case {
    const char* what;
    int (TrackerRemoteProbe::*handler)(vrpn_HANDLERPARAM);
    int good;
  };
  const Case cases[] = {{"Pos_Quat", &TrackerRemoteProbe::posQuat, 64},
                        {"Velocity", &TrackerRemoteProbe::velocity, 72},
                        {"Acceleration", &TrackerRemoteProbe::accel, 72},
                        {"To_Room", &TrackerRemoteProbe::toRoom, 56},
                        {"Unit_To_Sensor", &TrackerRemoteProbe::unitToSensor, 64},
                        {"Workspace", &TrackerRemoteProbe::workspace, 48}};
  for (const Case& c : cases) {
    // Tries one byte and one double to either side of the good length. For Pos_Quat these are 56,
    // 63, 65 and 72, and 72 is the right length for Velocity, so a size taken from another message
    // would be found.
    for (int len : {0, 1, 8, c.good - 8, c.good - 1, c.good + 1, c.good + 8, 4096}) {
      // Zero bytes decode as sensor 0, which is valid, so only the length can be the reason for a
      // refusal.
      std::vector<char> payload(static_cast<size_t>(len), 0);
      EXPECT_EQ((remote.*c.handler)(param(payload)), -1) << c.what << " length " << len;
    }
  }
  // Negative sensor numbers, on the messages that carry one.
  for (int (TrackerRemoteProbe::*h)(vrpn_HANDLERPARAM) :
       {&TrackerRemoteProbe::posQuat, &TrackerRemoteProbe::unitToSensor}) {
    Payload p;
    // 4 + 4 + 56 = 64 bytes, the accepted length, which leaves the sign of the sensor number as
    // the only ground for refusal.
    p.i32(-1).i32(-1).raw(56);
    EXPECT_EQ((remote.*h)(param(p.bytes)), -1);
  }
  for (int (TrackerRemoteProbe::*h)(vrpn_HANDLERPARAM) : {&TrackerRemoteProbe::velocity, &TrackerRemoteProbe::accel}) {
    Payload p;
    // Again the right length, 8 + 64 = 72, now with the most negative value, which has no positive
    // counterpart in 32 bits.
    p.i32(INT32_MIN).i32(0).raw(64);
    EXPECT_EQ((remote.*h)(param(p.bytes)), -1);
  }
  // The recorder is registered for position reports only, so this covers the Pos_Quat cases. The
  // other handlers are judged by their return value.
  EXPECT_TRUE(seen.reports.empty());
}

TEST(TrackerRemoteDecoding, AllSensorHandlersRunFirstThenTheReportsOwnSensor) {
  TrackerRemoteProbe remote("Tracker0");
  TrackerSeen seen;
  // Sensor 1 is registered before vrpn_ALL_SENSORS, so the order expected below cannot come from
  // the order of registration.
  ASSERT_EQ(remote.register_change_handler(&seen, TrackerSeen::one, 1), 0);
  ASSERT_EQ(remote.register_change_handler(&seen, TrackerSeen::all, vrpn_ALL_SENSORS), 0);
  ASSERT_EQ(remote.register_change_handler(&seen, TrackerSeen::one, 0), 0);
  // Of the negative numbers only vrpn_ALL_SENSORS has a meaning; -2 is refused.
  EXPECT_EQ(remote.register_change_handler(&seen, TrackerSeen::one, -2), -1);
  // The cast picks one overload; a bare NULL would fit the handler type of every message.
  EXPECT_EQ(remote.register_change_handler(&seen, static_cast<vrpn_TRACKERCHANGEHANDLER>(NULL)), -1);

  // Sensor 1 gives "all", "s1" and sensor 0 gives "all", "s0". For 1 << 30 no handler of its own
  // exists, so only "all" is added and the call still succeeds.
  for (int32_t s : {1, 0, 1 << 30}) {
    Payload p;
    p.i32(s).i32(s).raw(56);
    ASSERT_EQ(remote.posQuat(param(p.bytes)), 0);
  }
  EXPECT_EQ(seen.order, (std::vector<std::string>{"all", "s1", "all", "s0", "all"}));

  // Removal succeeds once. Repeating it, or naming a sensor that has no handler, returns -1.
  EXPECT_EQ(remote.unregister_change_handler(&seen, TrackerSeen::one, 1), 0);
  EXPECT_EQ(remote.unregister_change_handler(&seen, TrackerSeen::one, 1), -1);
  EXPECT_EQ(remote.unregister_change_handler(&seen, TrackerSeen::one, 7), -1);
}

// ---- tracker configuration file ------------------------------------------

namespace {

// Holds a configuration text on disk for one scope. The file is written and closed before the
// constructor returns, so a test can open it at once, and the destructor removes it.
struct TempFile {
  std::string path;
  explicit TempFile(const std::string& text) {
    // An array and not a pointer to a literal, because mkstemp replaces the X characters in place.
    // The path is copied only after that call.
    char name[] = "/tmp/nodvane-trackercfg-XXXXXX";
    int fd = mkstemp(name);
    path = name;
    if (fd >= 0) {
      // With an empty path the fopen in the test fails and its ASSERT stops there, so a cut-off
      // text is not parsed as if it were the whole one.
      if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) path.clear();
      close(fd);
    }
  }
  ~TempFile() { std::remove(path.c_str()); }
};

}  // namespace

TEST(TrackerConfigFile, ReadsTheEntryForThisTrackerOnly) {
  // The entry says @localhost while the lookup below asks for @somehost, and it is still found:
  // only the part before the @ counts. The entry for Other must be skipped first, and the two
  // sensors are listed as 1, then 0, so their position in the list is not their number.
  TempFile f(
      "# room setup\n"
      "Other  9 9 9  0 0 0 1\n 0\n"
      "Tracker0@localhost   # the head tracker\n"
      "  0.5 -1 2\n"
      "  0 0 2 0      # quaternion, normalised on reading\n"
      "  2\n"
      "  1  0.1 0.2 0.3  0 1 0 0\n"
      "  0  1 2 3  0 0 0 1\n");
  TrackerProbe t("Tracker0", NULL, 2);
  FILE* in = std::fopen(f.path.c_str(), "r");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(t.read_config_file(in, "Tracker0@somehost"), 0);
  std::fclose(in);
  EXPECT_EQ(t.tracker2room[0], 0.5);
  EXPECT_EQ(t.tracker2room[2], 2.0);
  // The file gives 0 0 2 0, which has length 2; divided by it, the third component becomes 1.
  EXPECT_EQ(t.tracker2room_quat[2], 1.0);
  EXPECT_EQ(t.tracker2room_quat[3], 0.0);
  // Guards the reads of entry 1 below.
  ASSERT_GE(t.num_unit2sensors, 2u);
  EXPECT_EQ(t.unit2sensor[1][2], 0.3);
  EXPECT_EQ(t.unit2sensor_quat[1][1], 1.0);
  EXPECT_EQ(t.unit2sensor[0][0], 1.0);
}

TEST(TrackerConfigFile, MalformedOrMissingEntriesLeaveTheIdentity) {
  // The result is 1 when the file has no entry for this tracker and -1 when it has one that cannot
  // be used.
  struct Case {
    const char* text;
    int result;
  };
  // After the name come three position values, four quaternion values and a sensor count, then for
  // each sensor its number and seven values. In "1 5000 0 0 0 0 0 0 1" the count is 1 and the
  // sensor number 5000.
  const Case cases[] = {
      {"", 1},
      {"Tracker1 0 0 0 0 0 0 1 0\n", 1},                      // another tracker only
      {"Tracker00 0 0 0 0 0 0 1 0\n", 1},                     // a longer name is another tracker
      {"Tracker0 0 0\n", -1},                                 // too few numbers
      {"Tracker0 0 0 0 0 0 0 0 0\n", -1},                     // zero quaternion
      {"Tracker0 0 0 x 0 0 0 1 0\n", -1},                     // not a number
      {"Tracker0 0 0 0 0 0 0 1 -1\n", -1},                    // negative sensor count
      {"Tracker0 0 0 0 0 0 0 1 99999999\n", -1},              // absurd sensor count
      {"Tracker0 0 0 0 0 0 0 1 1 5000 0 0 0 0 0 0 1\n", -1},  // sensor number out of range
      {"Tracker0 0 0 0 0 0 0 1 2 0 0 0 0 0 0 0 1\n", -1},     // second sensor entry missing
      {"Tracker0 1e999 0 0 0 0 0 1 0\n", -1},                 // overflow
      {"Tracker0 nan 0 0 0 0 0 1 0\n", -1},                   // not finite
  };
  for (const Case& c : cases) {
    TempFile f(c.text);
    // A new tracker for each case, so values from an earlier entry cannot hide or cause a failure.
    TrackerProbe t("Tracker0", NULL);
    FILE* in = std::fopen(f.path.c_str(), "r");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(t.read_config_file(in, "Tracker0"), c.result) << c.text;
    std::fclose(in);
    // A refused entry must not be applied in part. The 1e999 and nan rows would show here if the
    // number were stored before it was checked, and the zero quaternion in the last of these
    // comparisons.
    EXPECT_EQ(t.tracker2room[0], 0.0) << c.text;
    EXPECT_EQ(t.tracker2room[1], 0.0) << c.text;
    EXPECT_EQ(t.tracker2room_quat[3], 1.0) << c.text;
  }
}

TEST(TrackerConfigFile, DefaultFileInTheWorkingDirectoryIsReadAndItsAbsenceIsSilent) {
  char dir[] = "/tmp/nodvane-trackercwd-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
  // The constructor looks for the file by a relative name, so the test moves into a new, empty
  // directory. The old one is kept in order to return to it.
  ASSERT_EQ(chdir(dir), 0);

  testing::internal::CaptureStderr();
  { TrackerProbe absent("Tracker0", NULL); }
  const std::string err = testing::internal::GetCapturedStderr();
  // A missing file is the normal case and must not produce a message.
  EXPECT_EQ(err.find("vrpn_Tracker:"), std::string::npos) << err;

  FILE* f = std::fopen("vrpn_Tracker.cfg", "w");
  ASSERT_NE(f, nullptr);
  std::fputs("Tracker0\n3 4 5\n0 0 0 1\n0\n", f);
  std::fclose(f);
  // Must be built after the file is written and closed, because the reading happens in the
  // constructor.
  TrackerProbe present("Tracker0", NULL);
  EXPECT_EQ(present.tracker2room[0], 3.0);
  EXPECT_EQ(present.tracker2room[2], 5.0);

  // The order matters: rmdir removes only an empty directory, and the process leaves it first.
  std::remove("vrpn_Tracker.cfg");
  ASSERT_EQ(chdir(old), 0);
  rmdir(dir);
}

// A "vrpn_Tracker.cfg" that is a FIFO (or any non-regular file) is not
// read: opening a FIFO would wait for a writer, forever.
TEST(TrackerConfigFile, ANonRegularDefaultFileIsNotWaitedOn) {
  char dir[] = "/tmp/nodvane-trackerfifo-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
  ASSERT_EQ(chdir(dir), 0);
  ASSERT_EQ(mkfifo("vrpn_Tracker.cfg", 0600), 0);

  testing::internal::CaptureStderr();
  // Runs on its own thread, so a constructor that blocks can be noticed after two seconds instead
  // of hanging the whole test program.
  auto built = std::async(std::launch::async, [] {
    TrackerProbe t("Tracker0", NULL);
    return t.tracker2room_quat[3];
  });
  const bool finished = built.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  if (!finished) {
    // Release the constructor so the test can end: be the writer it waits for.
    int w = open("vrpn_Tracker.cfg", O_WRONLY | O_NONBLOCK);
    // A non-blocking open for writing fails when no reader has the FIFO open, hence the check.
    // Closing the descriptor gives a waiting reader end of file.
    if (w >= 0) close(w);
  }
  // Waits for the thread, so it has to come after the release above. The value 1.0 is the identity
  // quaternion's last component: the FIFO supplied no configuration.
  EXPECT_EQ(built.get(), 1.0);
  // Taken only once the thread has ended, so that everything the constructor printed is included.
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(finished) << "the constructor waited on the FIFO";
  EXPECT_NE(err.find("not a regular file"), std::string::npos) << err;

  std::remove("vrpn_Tracker.cfg");
  ASSERT_EQ(chdir(old), 0);
  rmdir(dir);
}

// ---- analog ---------------------------------------------------------------

TEST(AnalogPayload, CapturedChannelReportDecodesAndReencodesByteForByte) {
  const CapturedMessage m = loadMessage("devices-analog96-msg.bin");
  // The count is itself sent as a double, followed by one double per channel: 8 * (1 + 96) = 776.
  ASSERT_EQ(m.payload.size(), 776u);
  AnalogRemoteProbe remote("WiiMote0");
  AnalogSeen seen;
  ASSERT_EQ(remote.register_change_handler(&seen, AnalogSeen::cb), 0);
  ASSERT_EQ(remote.channelMessage(m.param()), 0);
  ASSERT_EQ(seen.reports.size(), 1u);
  const vrpn_ANALOGCB& r = seen.reports[0];
  ASSERT_EQ(r.num_channel, 96);
  const double head[] = {0.875, 0, 0, 1, 414, 384, 3, 612, 384, 3, -1};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(r.channel[i], head[i]) << i;
  // The first entry behind the reported channels reads as zero.
  EXPECT_EQ(r.channel[96], 0.0);
  EXPECT_EQ(r.msg_time.tv_usec, m.time.tv_usec);

  AnalogProbe server("WiiMote0", NULL, 96);
  for (int i = 0; i < 96; ++i) server.channels()[i] = r.channel[i];
  // Room for the largest report, the count and 128 channels.
  char buf[8 * 129];
  ASSERT_EQ(server.encode_to(buf), 776);
  EXPECT_EQ(bytes(buf, 776), bytes(m.payload.data(), 776));
}

TEST(AnalogPayload, ChannelCountIsLimitedTo128) {
  AnalogProbe server("WiiMote0", NULL);
  // Returns the count actually set, limited at both ends, and not the one asked for.
  EXPECT_EQ(server.setNumChannels(500), 128);
  EXPECT_EQ(server.setNumChannels(-3), 0);
  server.num_channel = 4000;  // a device that sets the member directly
  char buf[8 * 129];
  // The encoder applies the limit itself, since a direct write to num_channel bypasses
  // setNumChannels. The result, 8 * (1 + 128) = 1032 bytes, fills the buffer exactly.
  EXPECT_EQ(server.encode_to(buf), 8 * 129);
}

// A hostile count must never overrun the 128-entry buffers or reach the
// application; a correct report after the garbage still gets through.
TEST(AnalogRemoteDecoding, MalformedCountsAndLengthsAreIgnored) {
  AnalogRemoteProbe remote("WiiMote0");
  AnalogSeen seen;
  remote.register_change_handler(&seen, AnalogSeen::cb);
  struct Case {
    const char* what;
    std::vector<char> payload;
  };
  // Count and number of values are separate arguments, so a payload can announce one number and
  // carry another.
  auto make = [](double n, size_t values) {
    Payload p;
    p.f64(n);
    for (size_t i = 0; i < values; ++i) p.f64(1.0);
    return p.bytes;
  };
  // 129 channels with 129 values agree in length, so only the limit can stop them. NaN compares
  // false with everything, and a test such as n < 0 || n > 128 alone would let it through.
  const std::vector<Case> cases = {
      {"empty", {}},
      {"7 bytes", std::vector<char>(7, 0)},
      {"129 channels", make(129, 129)},
      {"huge count", make(1e9, 2)},
      {"negative count", make(-1, 0)},
      {"fractional count", make(2.5, 2)},
      {"NaN count", make(std::nan(""), 0)},
      {"infinite count", make(INFINITY, 0)},
      {"count above payload", make(96, 95)},
      {"payload above count", make(2, 3)},
  };
  testing::internal::CaptureStderr();
  // The result is 0 and not the -1 of the tracker decoders: a bad analog report is skipped without
  // being signalled as an error to the caller.
  for (const Case& c : cases) EXPECT_EQ(remote.channelMessage(param(c.payload)), 0) << c.what;
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(seen.reports.empty());
  EXPECT_NE(err.find("malformed"), std::string::npos);
  // The first and last occurrence are the same one, so nine bad payloads led to a single message.
  EXPECT_EQ(err.find("malformed"), err.rfind("malformed")) << "one complaint per remote, not a flood";

  // Both ends of the valid range. A count of 0 is a proper report and reaches the callback with no
  // channels.
  ASSERT_EQ(remote.channelMessage(param(make(128, 128))), 0);
  ASSERT_EQ(remote.channelMessage(param(make(0, 0))), 0);
  ASSERT_EQ(seen.reports.size(), 2u);
  EXPECT_EQ(seen.reports[0].num_channel, 128);
  EXPECT_EQ(seen.reports[0].channel[127], 1.0);
  EXPECT_EQ(seen.reports[1].num_channel, 0);
}

// ---- analog output --------------------------------------------------------

TEST(AnalogOutputPayload, CapturedRequestAndCountReportDecodeAndEncode) {
  const CapturedMessage req = loadMessage("devices-ao-change-request-msg.bin");
  // The start values differ from the expected ones, so an output the decoder did not write would
  // be noticed.
  vrpn_int32 chan = -1;
  vrpn_float64 value = 0;
  ASSERT_TRUE(vrpn_Analog_Output::decode_change_request(req.param(), &chan, &value));
  EXPECT_EQ(chan, 1);
  EXPECT_EQ(value, 2.5);

  const CapturedMessage report = loadMessage("devices-num-channels-msg.bin");
  ASSERT_EQ(report.payload.size(), 4u);
  AnalogOutputProbe ao("WiiMote0", NULL, 2);
  char buf[8];
  ASSERT_EQ(ao.encode_num_channels_to(buf, 2), 4);
  EXPECT_EQ(bytes(buf, 4), bytes(report.payload.data(), 4));
}

TEST(AnalogOutputPayload, RequestDecodersRefuseWrongLengthsAndCounts) {
  vrpn_int32 chan = 0, num = 0;
  vrpn_float64 value = 0, values[vrpn_CHANNEL_MAX];
  // The accepted length is 16: the channel number, 4 bytes of padding and the value.
  for (size_t len : {0u, 8u, 15u, 17u, 24u}) {
    Payload p;
    // The condition keeps the unsigned subtraction from wrapping round for lengths below 16. The
    // resize then cuts those shorter payloads to size.
    p.i32(1).i32(0).f64(2.5).raw(len > 16 ? len - 16 : 0);
    p.bytes.resize(len);
    EXPECT_FALSE(vrpn_Analog_Output::decode_change_request(param(p.bytes), &chan, &value)) << len;
  }
  struct Case {
    int32_t n;
    size_t values;
    bool ok;
  };
  // The payload must hold exactly n values after an 8-byte head, with n from 0 to 128. For
  // INT32_MAX the size 8 * n does not fit in 32 bits, so the count has to be checked without
  // relying on that product.
  const Case cases[] = {{0, 0, true},  {2, 2, true},   {128, 128, true},  {2, 1, false},
                        {2, 3, false}, {-1, 0, false}, {129, 129, false}, {INT32_MAX, 0, false}};
  for (const Case& c : cases) {
    Payload p;
    p.i32(c.n).i32(0);
    for (size_t i = 0; i < c.values; ++i) p.f64(static_cast<double>(i) + 0.5);
    EXPECT_EQ(vrpn_Analog_Output::decode_channels_request(param(p.bytes), &num, values), c.ok) << c.n;
    if (c.ok && c.n > 0) {
      // Value i was written as i + 0.5, so the last one is n - 0.5; for n = 2, values[1] is 1.5.
      EXPECT_EQ(values[c.n - 1], c.n - 0.5);
    }
  }
  // Four bytes hold the count but not the padding after it.
  Payload shortp;
  shortp.i32(1);
  EXPECT_FALSE(vrpn_Analog_Output::decode_channels_request(param(shortp.bytes), &num, values));
}

// ---- text messages --------------------------------------------------------

TEST(TextMessage, EncodesTheFull1032BytePayload) {
  // Filled with 'x' so that bytes the encoder leaves alone can be told from the zeros it must
  // write.
  std::vector<char> buf(8 + vrpn_MAX_TEXT_LEN, 'x');
  ASSERT_EQ(vrpn_BaseClassUnique::encode_text_message_to_buffer(buf.data(), vrpn_TEXT_WARNING, 0x01020304, "hi"), 0);
  // Severity 1 and the level, both big-endian, then the text. The escape \x04 ends at the h, which
  // is not a hexadecimal digit.
  EXPECT_EQ(bytes(buf.data(), 11), std::string("\0\0\0\x01\x01\x02\x03\x04hi\0", 11));
  EXPECT_EQ(buf[1031], 0);  // the rest is zeros, not leftovers

  const std::string longtext(5000, 'a');
  ASSERT_EQ(vrpn_BaseClassUnique::encode_text_message_to_buffer(buf.data(), vrpn_TEXT_ERROR, 0, longtext.c_str()), 0);
  EXPECT_EQ(buf[8 + 1022], 'a');
  EXPECT_EQ(buf[8 + 1023], 0);  // cut to 1023 characters and terminated inside the payload
}

TEST(TextMessage, DecodesAnyPayloadOfAtLeastNineBytes) {
  struct Case {
    const char* what;
    std::vector<char> payload;
    int result;
    std::string text;
    vrpn_TEXT_SEVERITY severity;
  };
  // Appends the text without adding a terminator, so a case has a NUL only where its string
  // contains one.
  auto make = [](uint32_t sev, const std::string& text) {
    Payload p;
    p.i32(static_cast<int32_t>(sev)).i32(7);
    p.bytes.insert(p.bytes.end(), text.begin(), text.end());
    return p.bytes;
  };
  // Nine bytes are the 8-byte head and one byte of text. The text ends at its first NUL, or after
  // 1023 characters if none comes earlier, and an unknown severity such as 9 is reported as an
  // error.
  const std::vector<Case> cases = {
      {"8 bytes", make(0, ""), -1, "", vrpn_TEXT_NORMAL},
      {"9 bytes", make(1, std::string(1, '\0')), 0, "", vrpn_TEXT_WARNING},
      {"short text", make(2, std::string("oops\0garbage", 12)), 0, "oops", vrpn_TEXT_ERROR},
      {"no NUL", make(0, "abc"), 0, "abc", vrpn_TEXT_NORMAL},
      {"longer than 1032, no NUL", make(0, std::string(3000, 'z')), 0, std::string(1023, 'z'), vrpn_TEXT_NORMAL},
      {"unknown severity", make(9, std::string("x\0", 2)), 0, "x", vrpn_TEXT_ERROR},
  };
  for (const Case& c : cases) {
    char msg[vrpn_MAX_TEXT_LEN];
    vrpn_TEXT_SEVERITY sev = vrpn_TEXT_NORMAL;
    vrpn_uint32 level = 0;
    EXPECT_EQ(vrpn_BaseClassUnique::decode_text_message_from_buffer(msg, &sev, &level, c.payload.data(),
                                                                    static_cast<vrpn_int32>(c.payload.size())),
              c.result)
        << c.what;
    // The outputs are compared only after success; for a refused payload just the return value is
    // checked.
    if (c.result == 0) {
      EXPECT_EQ(std::string(msg), c.text) << c.what;
      EXPECT_EQ(sev, c.severity) << c.what;
      EXPECT_EQ(level, 7u) << c.what;
    }
  }
}

// ---- buttons --------------------------------------------------------------

namespace {
// Opens the two message handlers to the tests. They take the remote as an untyped userdata
// pointer, so it is first cast to vrpn_Button_Remote*, because a void* must be turned back into
// the type it was made from.
class ButtonRemoteProbe : public vrpn_Button_Remote {
 public:
  ButtonRemoteProbe() : vrpn_Button_Remote("Button0") {}
  int change(vrpn_HANDLERPARAM p) { return handle_change_message(static_cast<vrpn_Button_Remote*>(this), p); }
  int states(vrpn_HANDLERPARAM p) { return handle_states_message(static_cast<vrpn_Button_Remote*>(this), p); }
};
}  // namespace

TEST(ButtonRemoteDecoding, AcceptsWellFormedMessagesAndIgnoresTheRest) {
  ButtonRemoteProbe remote;
  struct Seen {
    std::vector<vrpn_BUTTONCB> changes;
    std::vector<vrpn_BUTTONSTATESCB> states;
  } seen;
  remote.register_change_handler(&seen,
                                 [](void* u, const vrpn_BUTTONCB b) { static_cast<Seen*>(u)->changes.push_back(b); });
  remote.register_states_handler(&seen, [](void* u, const vrpn_BUTTONSTATESCB s) {
    static_cast<Seen*>(u)->states.push_back(s);
  });
  testing::internal::CaptureStderr();
  // A change is exactly two integers, button and state. These have none, one and three, and the
  // last has the right length but a negative button.
  for (const std::vector<char>& bad : {std::vector<char>{}, Payload().i32(3).bytes,
                                       Payload().i32(3).i32(1).i32(0).bytes, Payload().i32(-5).i32(1).bytes}) {
    EXPECT_EQ(remote.change(param(bad)), 0);
  }
  // A states report is a count followed by that many integers. The last payload carries all 257
  // values, so it is the count that is refused.
  for (const std::vector<char>& bad : {std::vector<char>{}, Payload().i32(2).i32(1).bytes, Payload().i32(-1).bytes,
                                       Payload().i32(257).raw(4 * 257).bytes}) {
    EXPECT_EQ(remote.states(param(bad)), 0);
  }
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(seen.changes.empty());
  EXPECT_TRUE(seen.states.empty());

  ASSERT_EQ(remote.change(param(Payload().i32(1000).i32(1).bytes)), 0);  // beyond the table: passed on, not stored
  ASSERT_EQ(remote.states(param(Payload().i32(3).i32(0).i32(1).i32(0).bytes)), 0);
  ASSERT_EQ(seen.changes.size(), 1u);
  EXPECT_EQ(seen.changes[0].button, 1000);
  ASSERT_EQ(seen.states.size(), 1u);
  EXPECT_EQ(seen.states[0].num_buttons, 3);
  EXPECT_EQ(seen.states[0].states[1], 1);
  // The count is taken from the states report, although button 1000 was seen before it.
  EXPECT_EQ(remote.number_of_buttons(), 3);
}

// ---- callback list --------------------------------------------------------

TEST(CallbackList, HandlersMayRemoveThemselvesAndAddOthersWhileCalled) {
  // Carries the list itself, so that a handler can change it while it is being called.
  struct Ctx {
    vrpn_Callback_List<int>* list;
    std::vector<std::string> log;
  };
  // Static, so the lambdas can use these names without a capture and still convert to function
  // pointers; once even names itself. late has to be declared before once, which registers it.
  static vrpn_Callback_List<int>::HANDLER_TYPE late = [](void* u, const int v) {
    static_cast<Ctx*>(u)->log.push_back("late" + std::to_string(v));
  };
  static vrpn_Callback_List<int>::HANDLER_TYPE once = [](void* u, const int v) {
    Ctx* c = static_cast<Ctx*>(u);
    c->log.push_back("once" + std::to_string(v));
    // Handler and userdata together identify the registration, so both must be those it was made
    // with.
    c->list->unregister_handler(u, once);
    c->list->register_handler(u, late);
  };
  static vrpn_Callback_List<int>::HANDLER_TYPE always = [](void* u, const int v) {
    static_cast<Ctx*>(u)->log.push_back("always" + std::to_string(v));
  };
  vrpn_Callback_List<int> list;
  Ctx ctx{&list, {}};
  list.register_handler(&ctx, once);
  list.register_handler(&ctx, always);
  list.call_handlers(1);
  list.call_handlers(2);
  // In round 1, once removes itself and adds late: always is still reached, and late is not called
  // yet. Round 2 calls the two that remain, in order of registration.
  EXPECT_EQ(ctx.log, (std::vector<std::string>{"once1", "always1", "always2", "late2"}));
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(list.unregister_handler(&ctx, once), -1);
}
