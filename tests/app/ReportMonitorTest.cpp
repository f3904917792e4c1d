// The report monitor: rate and pose texts over a stepped clock, the battery
// text, stop blanking, the process-wide count across a restart, the camera
// sensitivity reaching the Wii Remote device, and a rigid model's spot
// labels and angles.
//
// Every test runs in a process of its own (CTest runs the cases one by one),
// so the process-wide averaging state starts fresh in each.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>

#include "tests/app/ChainFixture.h"
#include "tracking/SpotCamera.h"
#include "vrpn_Shared.h"

using chaintest::ChainTest;
using chaintest::LoggedWiiMote;

namespace {

struct timeval fakeNow = {1000, 0};
void fakeClock(struct timeval* now) { *now = fakeNow; }
void setNow(double seconds) {
  fakeNow.tv_sec = static_cast<time_t>(std::floor(seconds));
  fakeNow.tv_usec = static_cast<suseconds_t>(std::lround((seconds - std::floor(seconds)) * 1e6));
  if (fakeNow.tv_usec >= 1000000) {
    fakeNow.tv_sec += 1;
    fakeNow.tv_usec -= 1000000;
  }
}

vrpn_TRACKERCB poseReport(double x, double y, double z, double qx = 0, double qy = 0, double qz = 0, double qw = 1,
                          vrpn_int32 sensor = 0) {
  vrpn_TRACKERCB r{};
  r.sensor = sensor;
  r.pos[0] = x;
  r.pos[1] = y;
  r.pos[2] = z;
  r.quat[0] = qx;
  r.quat[1] = qy;
  r.quat[2] = qz;
  r.quat[3] = qw;
  return r;
}

vrpn_ANALOGCB batteryReport(double level) {
  vrpn_ANALOGCB r{};
  r.num_channel = 16;
  r.channel[0] = level;
  return r;
}

class MonitorTest : public ChainTest {
 protected:
  void SetUp() override {
    ChainTest::SetUp();
    setNow(1000.0);
    vrpn_setClockForTesting(fakeClock);
  }
  void TearDown() override {
    vrpn_setClockForTesting(nullptr);
    ChainTest::TearDown();
  }
  // n reports, the first at `start`, then one every `step` seconds.
  void feed(TrackingSystem& ts, int n, double start, double step, const vrpn_TRACKERCB& r = poseReport(0, 0, 1)) {
    for (int i = 0; i < n; ++i) {
      setNow(start + i * step);
      TrackingSystem::handleTrackerReport(&ts, r);
    }
  }
};

}  // namespace

TEST_F(MonitorTest, EveryThirtiethReportUpdatesRateAndTexts) {
  TrackingSystem ts(recorder.factory());
  ts.displayShown();
  // 29 reports: nothing to show yet.
  feed(ts, 29, 1000.0, 0.02, poseReport(0.1, -0.25, 1.0));
  EXPECT_FALSE(ts.hasDisplayChange());
  EXPECT_FALSE(ts.batteryRefreshWanted);
  EXPECT_EQ(ts.positionText, "Report not yet received.");
  EXPECT_EQ(ts.reportRate, 0.0f);

  // The 30th, 0.6 s after the first: 30 / 0.6 = 50 per second.
  setNow(1000.6);
  TrackingSystem::handleTrackerReport(&ts, poseReport(0.1, -0.25, 1.0));
  EXPECT_TRUE(ts.hasDisplayChange());
  EXPECT_TRUE(ts.batteryRefreshWanted);
  EXPECT_EQ(ts.positionText, "(0.1000, -0.2500, 1.0000)");
  EXPECT_EQ(ts.orientationText, "(0.000, 0.000, 0.000, 1.000)");
  EXPECT_NEAR(ts.reportRate, 50.0f, 1e-3);

  // The next 30, across a second boundary, each 1/60 s apart: the rate is
  // measured from the previous update.
  ts.displayShown();
  feed(ts, 29, 1000.6 + 1.0 / 60, 1.0 / 60, poseReport(-1.23456, 0, 2));
  EXPECT_FALSE(ts.hasDisplayChange());
  EXPECT_EQ(ts.positionText, "(0.1000, -0.2500, 1.0000)") << "texts come from the 30th report only";
  setNow(1001.1);
  TrackingSystem::handleTrackerReport(&ts, poseReport(-1.23456, 0.000049, 2, 0.2298, -0.5, -0.0004, 0.97324));
  EXPECT_TRUE(ts.hasDisplayChange());
  EXPECT_NEAR(ts.reportRate, 60.0f, 1e-3);
  EXPECT_EQ(ts.positionText, "(-1.2346, 0.0000, 2.0000)");
  EXPECT_EQ(ts.orientationText, "(0.230, -0.500, -0.000, 0.973)");
}

TEST_F(MonitorTest, EachControllerAveragesOnlyItsOwnReports) {
  {
    TrackingSystem earlier(recorder.factory());
    feed(earlier, 20, 1000.0, 0.02);
  }
  TrackingSystem ts(recorder.factory());
  ts.displayShown();
  feed(ts, 29, 2000.0, 0.02);
  EXPECT_FALSE(ts.hasDisplayChange()) << "an earlier controller's reports count for it alone";
  EXPECT_EQ(ts.positionText, "Report not yet received.");
  setNow(2000.58);
  TrackingSystem::handleTrackerReport(&ts, poseReport(0, 0, 1));
  EXPECT_TRUE(ts.hasDisplayChange());
  EXPECT_NEAR(ts.reportRate, 30 / 0.58, 1e-3) << "measured from this controller's first report";
}

TEST_F(MonitorTest, ReportsOfEverySensorCount) {
  TrackingSystem ts(recorder.factory());
  for (int i = 0; i < 30; ++i) {
    setNow(1000.0 + i * 0.01);
    TrackingSystem::handleTrackerReport(&ts, poseReport(0, 0, 1, 0, 0, 0, 1, i % 3 + 1));
  }
  EXPECT_EQ(ts.positionText, "(0.0000, 0.0000, 1.0000)");
  EXPECT_NEAR(ts.reportRate, 30 / 0.29, 1e-2);
}

TEST_F(MonitorTest, AnUpdateWithNoElapsedTimeIsSkippedAndCountingGoesOn) {
  TrackingSystem ts(recorder.factory());
  ts.displayShown();
  feed(ts, 30, 1000.0, 0.0);  // a clock that does not move
  EXPECT_FALSE(ts.hasDisplayChange());
  EXPECT_EQ(ts.reportRate, 0.0f);
  EXPECT_EQ(ts.positionText, "Report not yet received.");
  // The 31st report, half a second later, updates over all 31.
  setNow(1000.5);
  TrackingSystem::handleTrackerReport(&ts, poseReport(0, 0, 1));
  EXPECT_TRUE(ts.hasDisplayChange());
  EXPECT_NEAR(ts.reportRate, 62.0f, 1e-3);
  EXPECT_TRUE(std::isfinite(ts.reportRate));
}

TEST_F(MonitorTest, AClockSteppingBackStartsANewSpanInsteadOfAStall) {
  TrackingSystem ts(recorder.factory());
  feed(ts, 30, 1000.0, 0.02);
  ASSERT_NEAR(ts.reportRate, 30 / 0.58, 1e-3);
  ts.displayShown();
  // The clock jumps back an hour before the next 30th report.
  feed(ts, 29, 1000.6, 0.02);
  setNow(1000.6 - 3600);
  TrackingSystem::handleTrackerReport(&ts, poseReport(0, 0, 1));
  EXPECT_FALSE(ts.hasDisplayChange()) << "no negative rate is shown";
  EXPECT_GT(ts.reportRate, 0.0f);
  // Thirty reports at 50 per second after the step give a correct rate
  // again, not a wait of an hour.
  feed(ts, 30, 1000.6 - 3600 + 0.02, 0.02);
  EXPECT_TRUE(ts.hasDisplayChange());
  EXPECT_NEAR(ts.reportRate, 50.0f, 1e-3);
}

TEST_F(MonitorTest, BatteryTextIsRefreshedOncePerRateUpdate) {
  struct Case {
    double level;
    const char* text;
  };
  const Case cases[] = {{1.0, "100.0%"}, {0.875, "87.5%"}, {0.0, "0.0%"}, {0.12345, "12.3%"}};
  TrackingSystem ts(recorder.factory());
  // Before any update, analog reports change nothing.
  TrackingSystem::handleAnalogReport(&ts, batteryReport(0.5));
  EXPECT_EQ(ts.batteryText, "");
  double t = 1000.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Up to the next rate update (30 reports from a fresh process).
    for (int i = 0; i < 30 && !ts.batteryRefreshWanted; ++i) {
      t += 0.02;
      setNow(t);
      TrackingSystem::handleTrackerReport(&ts, poseReport(0, 0, 1));
    }
    ASSERT_TRUE(ts.batteryRefreshWanted);
    ts.displayShown();
    TrackingSystem::handleAnalogReport(&ts, batteryReport(c.level));
    EXPECT_EQ(ts.batteryText, c.text);
    EXPECT_FALSE(ts.batteryRefreshWanted);
    EXPECT_FALSE(ts.hasDisplayChange()) << "the battery alone does not flag the display";
    // Later reports before the next update leave the text alone.
    TrackingSystem::handleAnalogReport(&ts, batteryReport(0.5));
    EXPECT_EQ(ts.batteryText, c.text);
  }
}

TEST_F(MonitorTest, StopBlanksAndTheCountSurvivesARestart) {
  TrackingSystem ts(recorder.factory());
  ts.startTracker();
  ASSERT_TRUE(ts.isRunning());
  // Reports from the real tracker device reach the monitor through local
  // delivery; the device reports once its 1/60 s interval has passed.
  double t = 1000.0;
  auto deviceReports = [&](int n) {
    for (int i = 0; i < n; ++i) {
      t += 0.02;
      setNow(t);
      ts.tracker->mainloop();
    }
  };
  deviceReports(12);
  ts.displayShown();

  ts.stopTracker();
  EXPECT_EQ(ts.positionText, " ");
  EXPECT_EQ(ts.orientationText, " ");
  EXPECT_EQ(ts.batteryText, " ");
  EXPECT_EQ(ts.reportRate, 0.0f);
  EXPECT_TRUE(ts.hasDisplayChange());

  // A pause of 10 s, then a restart: 17 more reports are not yet 30...
  t += 10.0;
  setNow(t);
  ts.startTracker();
  ts.displayShown();
  deviceReports(17);
  EXPECT_FALSE(ts.hasDisplayChange());
  EXPECT_EQ(ts.positionText, " ");
  // ...the 18th is: 30 reports since the first, averaged over the pause.
  double first = 1000.02;
  deviceReports(1);
  EXPECT_TRUE(ts.hasDisplayChange());
  EXPECT_EQ(ts.positionText, "(0.0000, 0.0000, 1.0000)") << "the device's initial pose";
  EXPECT_EQ(ts.orientationText, "(0.000, 0.000, 0.000, 1.000)");
  EXPECT_NEAR(ts.reportRate, 30.0 / (t - first), 1e-3);
}

TEST_F(ChainTest, PartialClientsShowTheRateButNeverTheBattery) {
  record.failAnalogOutputClient = true;
  TrackingSystem ts(recorder.factory());
  ts.startTracker();
  ASSERT_TRUE(ts.isRunning());
  ASSERT_EQ(ts.analogOutputClient, nullptr);
  ASSERT_NE(ts.analogClient, nullptr);
  // A listener of our own proves that the Wii Remote device reports.
  vrpn_Analog_Remote listener("WiiMote0", ts.connection);
  int analogReports = 0;
  listener.register_change_handler(&analogReports,
                                   [](void* userdata, const vrpn_ANALOGCB) { ++*static_cast<int*>(userdata); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((ts.positionText == "Report not yet received." || analogReports < 10) &&
         std::chrono::steady_clock::now() < deadline) {
    ts.wiimote->mainloop();
    ts.tracker->mainloop();
    vrpn_SleepMsecs(1);
  }
  ASSERT_GE(analogReports, 10);
  EXPECT_NE(ts.positionText, "Report not yet received.") << "tracker reports are averaged and shown";
  EXPECT_GT(ts.reportRate, 0.0f);
  // Analog reports came after the rate update, but no handler takes them.
  EXPECT_EQ(ts.batteryText, "");
  EXPECT_TRUE(ts.batteryRefreshWanted);
  EXPECT_FALSE(ts.hasCameraSensitivity());
}

TEST_F(ChainTest, BatteryTextComesFromTheWiiRemoteDevice) {
  TrackingSystem ts(recorder.factory());
  ts.startTracker();
  ts.batteryRefreshWanted = true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ts.batteryText.empty() && std::chrono::steady_clock::now() < deadline) {
    ts.wiimote->mainloop();
    vrpn_SleepMsecs(1);
  }
  EXPECT_EQ(ts.batteryText, "87.5%");
}

TEST_F(ChainTest, WiimoteConnectedFollowsTheDeviceAndEmptiesTheBattery) {
  TrackingSystem ts(recorder.factory());
  ts.batteryText = "50.0%";
  EXPECT_FALSE(ts.isWiimoteConnected());
  EXPECT_EQ(ts.batteryText, "");

  ts.startTracker();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ts.isWiimoteConnected() && std::chrono::steady_clock::now() < deadline) {
    ts.wiimote->mainloop();
    vrpn_SleepMsecs(1);
  }
  ts.batteryText = "50.0%";
  EXPECT_TRUE(ts.isWiimoteConnected());
  EXPECT_EQ(ts.batteryText, "50.0%");

  ts.destroyWiimote();
  EXPECT_FALSE(ts.isWiimoteConnected());
  EXPECT_EQ(ts.batteryText, "");
}

TEST_F(ChainTest, CameraSensitivityReachesTheWiiRemoteDeviceWithinTheCall) {
  TrackingSystem ts(recorder.factory());
  ts.startTracker();
  ASSERT_TRUE(ts.hasCameraSensitivity());
  LoggedWiiMote* device = static_cast<LoggedWiiMote*>(ts.wiimote);
  ASSERT_NE(device->outputChannel(1), 3.0);
  ts.setCameraSensitivity(3);
  EXPECT_EQ(device->outputChannel(1), 3.0);
  EXPECT_EQ(device->outputChannel(0), 0.0) << "only channel 1 is asked for";
  ts.setCameraSensitivity(5);
  EXPECT_EQ(device->outputChannel(1), 5.0);

  // Without an analog-output client nothing is sent.
  ts.destroyClients();
  ts.setCameraSensitivity(2);
  EXPECT_EQ(device->outputChannel(1), 5.0);
}

TEST_F(MonitorTest, AnalogReportsGiveTheCameraSpots) {
  const double nan = std::nan("");
  struct Case {
    const char* name;
    int channels;
    double slots[4][3];  // x, y, size per slot as sent
    bool present[4];
  };
  const Case cases[] = {
      {"four spots", 16, {{0, 0, 1}, {1023, 767, 15}, {512, 384, 3}, {10.5, 20.25, 0}}, {true, true, true, true}},
      {"empty slots", 16, {{-1, -1, -1}, {300, 200, 2}, {-1, -1, -1}, {-1, -1, -1}}, {false, true, false, false}},
      {"short report", 10, {{100, 100, 2}, {200, 200, 2}, {300, 300, 2}, {400, 400, 2}}, {true, true, false, false}},
      {"not a number", 16, {{nan, 5, 2}, {5, nan, 2}, {5, 5, nan}, {7, 8, 2}}, {false, false, false, true}},
  };
  TrackingSystem ts(recorder.factory());
  ts.displayShown();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vrpn_ANALOGCB r = batteryReport(0.5);
    r.num_channel = c.channels;
    for (int s = 0; s < 4; ++s)
      for (int k = 0; k < 3; ++k) r.channel[4 + 3 * s + k] = c.slots[s][k];
    const unsigned before = ts.cameraUpdates;
    TrackingSystem::handleAnalogReport(&ts, r);
    EXPECT_EQ(ts.cameraUpdates, before + 1);
    for (int s = 0; s < 4; ++s) {
      SCOPED_TRACE(s);
      ASSERT_EQ(ts.spots[s].present(), c.present[s]);
      if (c.present[s]) {
        EXPECT_EQ(ts.spots[s].x, c.slots[s][0]);
        EXPECT_EQ(ts.spots[s].y, c.slots[s][1]);
        EXPECT_EQ(ts.spots[s].size, c.slots[s][2]);
      } else {
        EXPECT_EQ(ts.spots[s].size, -1.0);
      }
    }
  }
  EXPECT_FALSE(ts.hasDisplayChange()) << "the spots are no change of the texts";
}

TEST_F(MonitorTest, EveryTrackerReportGivesThePoseAndStopClearsTheCamera) {
  TrackingSystem ts(recorder.factory());
  EXPECT_FALSE(ts.poseReported);
  ts.displayShown();
  const unsigned before = ts.cameraUpdates;
  // One report, far from a rate update: the pose is taken at once.
  TrackingSystem::handleTrackerReport(&ts, poseReport(0.1, -0.2, 0.9, 0, 0, 0.6, 0.8));
  EXPECT_TRUE(ts.poseReported);
  EXPECT_EQ(ts.cameraUpdates, before + 1);
  EXPECT_EQ(ts.headPosition, (std::array<double, 3>{0.1, -0.2, 0.9}));
  EXPECT_EQ(ts.headOrientation, (std::array<double, 4>{0, 0, 0.6, 0.8}));
  EXPECT_FALSE(ts.hasDisplayChange());

  vrpn_ANALOGCB r = batteryReport(0.5);
  r.channel[4] = 100;
  r.channel[5] = 200;
  r.channel[6] = 3;
  TrackingSystem::handleAnalogReport(&ts, r);
  ASSERT_TRUE(ts.spots[0].present());
  ts.stopTracker();
  EXPECT_FALSE(ts.poseReported);
  for (const TrackingControl::CameraSpot& s : ts.spots) EXPECT_FALSE(s.present());
  EXPECT_EQ(ts.cameraUpdates, before + 3);
}

TEST_F(ChainTest, TheCameraSpotsAreTheWiiRemoteDevicesOwn) {
  TrackingSystem ts(recorder.factory());
  ts.startTracker();
  ASSERT_TRUE(ts.isRunning());
  // A listener of our own on the same connection gets the same reports.
  vrpn_Analog_Remote listener("WiiMote0", ts.connection);
  vrpn_ANALOGCB last{};
  int present = 0;
  listener.register_change_handler(&last, [](void* userdata, const vrpn_ANALOGCB r) {
    *static_cast<vrpn_ANALOGCB*>(userdata) = r;
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    ts.wiimote->mainloop();
    ts.tracker->mainloop();
    present = 0;
    for (const TrackingControl::CameraSpot& s : ts.spots) present += s.present() ? 1 : 0;
    if (present >= 2 && last.num_channel >= 16) break;
    vrpn_SleepMsecs(1);
  }
  ASSERT_GE(present, 2) << "the simulated head shows two spots";
  for (int s = 0; s < 4; ++s) {
    SCOPED_TRACE(s);
    if (last.channel[6 + 3 * s] < 0) {
      EXPECT_FALSE(ts.spots[s].present());
    } else {
      EXPECT_EQ(ts.spots[s].x, last.channel[4 + 3 * s]);
      EXPECT_EQ(ts.spots[s].y, last.channel[5 + 3 * s]);
      EXPECT_EQ(ts.spots[s].size, last.channel[6 + 3 * s]);
    }
  }
  EXPECT_TRUE(ts.poseReported);
}

// With a rigid model the controller names each spot's model point from the
// latest tracker report's pose (head frame) and gives its opentrack angles;
// the spots come from the analog reports, in whatever slots. The two-LED
// model names none and gives no angles.
TEST_F(MonitorTest, ARigidModelsSpotsAreLabelledFromTheReportedPose) {
  PointModel cap;
  std::string error;
  ASSERT_TRUE(PointModel::parse("cap:70,40,100", cap, error)) << error;
  // Turned 20 degrees to the user's right (about the vertical, negative
  // theta), looking 10 degrees up, 0.9 m from the camera.
  const double k = M_PI / 180.0;
  const Eigen::Quaterniond q(Eigen::AngleAxisd(-20 * k, Eigen::Vector3d::UnitY()) *
                             Eigen::AngleAxisd(10 * k, Eigen::Vector3d::UnitX()));
  const Eigen::Vector3d position(0.03, 0.01, 0.9);
  // The peak in slot 0, the right LED in slot 2, the left one in slot 3.
  vrpn_ANALOGCB spots = batteryReport(0.5);
  for (int k2 = 4; k2 < 16; ++k2) spots.channel[k2] = -1;
  const int slotOf[3] = {2, 3, 0};
  for (int i = 0; i < 3; ++i) {
    const PointModel::Point& p = cap.point(i);
    double u = 0, v = 0;
    ASSERT_TRUE(SpotCamera::project(position + q * Eigen::Vector3d(p[0], p[1], p[2]), u, v));
    spots.channel[4 + 3 * slotOf[i]] = u + 2.0;
    spots.channel[5 + 3 * slotOf[i]] = v - 1.0;
    spots.channel[6 + 3 * slotOf[i]] = 3;
  }
  const vrpn_TRACKERCB pose = poseReport(position.x(), position.y(), position.z(), q.x(), q.y(), q.z(), q.w());

  PoseOutputs outputs;
  outputs.setPointModel(cap);
  TrackingSystem rigid(recorder.factory(), std::move(outputs));
  EXPECT_EQ(rigid.pointModel().text(), "cap:70,40,100");
  // Spots before any pose: nothing to match them with.
  TrackingSystem::handleAnalogReport(&rigid, spots);
  EXPECT_EQ(rigid.spotPoints, (std::array<int, 4>{-1, -1, -1, -1}));
  const unsigned before = rigid.cameraUpdates;
  TrackingSystem::handleTrackerReport(&rigid, pose);
  EXPECT_EQ(rigid.cameraUpdates, before + 1);
  EXPECT_EQ(rigid.spotPoints, (std::array<int, 4>{2, -1, 0, 1}));
  EXPECT_NEAR(rigid.headAngles[0], 20.0, 1e-9);
  EXPECT_NEAR(rigid.headAngles[1], 10.0, 1e-9);
  EXPECT_NEAR(rigid.headAngles[2], 0.0, 1e-9);
  // The peak goes out of view; the pose stands and the others keep their names.
  spots.channel[4] = spots.channel[5] = spots.channel[6] = -1;
  TrackingSystem::handleAnalogReport(&rigid, spots);
  EXPECT_EQ(rigid.spotPoints, (std::array<int, 4>{-1, -1, 0, 1}));
  rigid.stopTracker();
  EXPECT_EQ(rigid.spotPoints, (std::array<int, 4>{-1, -1, -1, -1}));
  EXPECT_EQ(rigid.headAngles, (std::array<double, 3>{0, 0, 0}));

  TrackingSystem two(recorder.factory());
  EXPECT_FALSE(two.pointModel().isRigid());
  TrackingSystem::handleTrackerReport(&two, pose);
  TrackingSystem::handleAnalogReport(&two, spots);
  EXPECT_EQ(two.spotPoints, (std::array<int, 4>{-1, -1, -1, -1}));
  EXPECT_EQ(two.headAngles, (std::array<double, 3>{0, 0, 0}));
}
