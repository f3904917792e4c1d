#pragma once
// A server connection on an ephemeral port serving an analog device
// "WiiMote0" with the Wii Remote device's 96-channel layout, the head tracker
// under test listening to "*WiiMote0", and a tracker client on the same
// connection that records every report (local delivery). Time is the settable
// test clock; nothing sleeps.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "tracking/vrpn_Tracker_Nodvane.h"
#include "vrpn_Analog.h"
#include "vrpn_Connection.h"
#include "vrpn_Shared.h"
#include "vrpn_Tracker.h"

namespace tracking_test {

// The test clock: vrpn_gettimeofday returns `now` while a fixture is alive.
struct TestClock {
  inline static struct timeval now = {0, 0};
  static void read(struct timeval* tv) { *tv = now; }
  static void advanceMicros(long us) {
    long total = now.tv_usec + us;
    now.tv_sec += total / 1000000;
    now.tv_usec = total % 1000000;
    if (now.tv_usec < 0) {
      now.tv_usec += 1000000;
      now.tv_sec -= 1;
    }
  }
};

// Exposes the device's state to the tests.
class ProbeTracker : public vrpn_Tracker_Nodvane {
 public:
  using vrpn_Tracker_Nodvane::analog_remote;
  using vrpn_Tracker_Nodvane::flip_state;
  using vrpn_Tracker_Nodvane::gravity_correction;
  using vrpn_Tracker_Nodvane::gravity_middle;
  using vrpn_Tracker_Nodvane::gravity_newest;
  using vrpn_Tracker_Nodvane::gravity_oldest;
  using vrpn_Tracker_Nodvane::gravity_pending;
  using vrpn_Tracker_Nodvane::led_distance;
  using vrpn_Tracker_Nodvane::new_data;
  using vrpn_Tracker_Nodvane::pose_valid;
  using vrpn_Tracker_Nodvane::refresh_pose;
  using vrpn_Tracker_Nodvane::report_interval;
  using vrpn_Tracker_Nodvane::spot_count;
  using vrpn_Tracker_Nodvane::spot_x;
  using vrpn_Tracker_Nodvane::spot_y;
  using vrpn_Tracker_Nodvane::take_analog_report;
  using vrpn_Tracker_Nodvane::vrpn_Tracker_Nodvane;
};

// Spots as the Wii Remote device publishes them: x, y, size; -1 unseen.
struct Spot {
  double x, y, size;
};
const Spot kUnseen = {-1, -1, -1};

class TrackerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    TestClock::now = {1700000000, 250000};
    vrpn_setClockForTesting(&TestClock::read);
    connection = vrpn_create_server_connection("127.0.0.1:0");
    ASSERT_TRUE(connection->doing_okay());
    wiimote.reset(new vrpn_Analog_Server("WiiMote0", connection, 96));
    for (int i = 4; i < 16; ++i) wiimote->channels()[i] = -1;
    client.reset(new vrpn_Tracker_Remote("Tracker0", connection));
    client->register_change_handler(this, &TrackerFixture::record);
  }

  void TearDown() override {
    tracker.reset();
    client.reset();
    wiimote.reset();
    delete connection;
    vrpn_setClockForTesting(nullptr);
  }

  void makeTracker(float rate = 60.0f, float ledDistance = 0.205f, const char* name = "Tracker0",
                   const char* source = "*WiiMote0") {
    tracker.reset();
    tracker.reset(new ProbeTracker(name, connection, source, rate, ledDistance));
  }

  // The Wii Remote device's report: accelerometer, spots (the rest unseen),
  // stamped `stamp`, delivered to the tracker during the call.
  void sendAnalog(const Eigen::Vector3d& accel, const std::vector<Spot>& spots, struct timeval stamp = {0, 0}) {
    double* ch = wiimote->channels();
    ch[0] = 0.875;
    ch[1] = accel.x();
    ch[2] = accel.y();
    ch[3] = accel.z();
    for (int i = 0; i < 4; ++i) {
      const Spot s = i < static_cast<int>(spots.size()) ? spots[i] : kUnseen;
      ch[4 + 3 * i] = s.x;
      ch[5 + 3 * i] = s.y;
      ch[6 + 3 * i] = s.size;
    }
    if (stamp.tv_sec == 0 && stamp.tv_usec == 0) stamp = TestClock::now;
    wiimote->report(vrpn_CONNECTION_LOW_LATENCY, stamp);
  }

  // One turn of the device; returns how many reports it sent.
  size_t turn() {
    const size_t before = reports.size();
    tracker->mainloop();
    return reports.size() - before;
  }

  const vrpn_TRACKERCB& last() const { return reports.back(); }

  static void VRPN_CALLBACK record(void* userdata, const vrpn_TRACKERCB info) {
    static_cast<TrackerFixture*>(userdata)->reports.push_back(info);
  }

  vrpn_Connection* connection = nullptr;
  std::unique_ptr<vrpn_Analog_Server> wiimote;
  std::unique_ptr<vrpn_Tracker_Remote> client;
  std::unique_ptr<ProbeTracker> tracker;
  std::vector<vrpn_TRACKERCB> reports;
};

inline Eigen::Quaterniond reportedQuat(const vrpn_TRACKERCB& r) {
  return Eigen::Quaterniond(r.quat[3], r.quat[0], r.quat[1], r.quat[2]);  // Eigen: w first
}

inline bool allFinite(const vrpn_TRACKERCB& r) {
  for (double v : r.pos)
    if (!std::isfinite(v)) return false;
  for (double v : r.quat)
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace tracking_test
