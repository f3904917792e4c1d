// Closed loop: a simulated head in front of the simulated camera feeds the Wii
// Remote device; the head tracker device listens to it on the same server
// connection; a remote tracker client on 127.0.0.1 receives the reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ScriptedBackend.h"
#include "tests/support/ScriptedRemote.h"
#include "tracking/vrpn_Tracker_Nodvane.h"
#include "vrpn_Connection.h"
#include "vrpn_Tracker.h"
#include "wiimote/HeadSimulator.h"
#include "wiimote/vrpn_WiiMote.h"

namespace {

const double kPi = 3.14159265358979323846;

long long stampKey(const struct timeval& t) { return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec; }

// The pose formulas, written out here on their own, applied to the spots of
// one sample with a level remote (gravity (0, 0, 1): no tilt correction).
struct Expected {
  double pos[3];
  double quat[4];
};

bool twoSpotFormulas(const double* ch, double ledDistance, bool swapped, Expected& out) {
  const int first = swapped ? 1 : 0, second = 1 - first;
  const double x1 = ch[4 + 3 * first], y1 = ch[5 + 3 * first];
  const double x2 = ch[4 + 3 * second], y2 = ch[5 + 3 * second];
  const double dx = x1 - x2, dy = y1 - y2;
  const double d = std::sqrt(dx * dx + dy * dy);
  const double z = (ledDistance * 0.5) / std::tan(d * 0.00036645096599490314);
  const double theta = std::atan2(dy, dx);
  out.pos[0] = z * ((x1 + x2) * 0.5 - 512) / (512 / std::tan(0.3752457891787808));
  out.pos[1] = z * ((y1 + y2) * 0.5 - 384) / (384 / std::tan(0.2792526803190927));
  out.pos[2] = z;
  out.quat[0] = 0;
  out.quat[1] = 0;
  out.quat[2] = std::sin(theta / 2);
  out.quat[3] = std::cos(theta / 2);
  return d > 0;
}

bool exactlyTwoSpots(const double* ch) {
  auto seen = [&](int i) { return ch[4 + 3 * i] > 0 && ch[5 + 3 * i] > 0 && ch[6 + 3 * i] > 0; };
  return seen(0) && seen(1) && !seen(2);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

double worst(const std::vector<double>& v) {
  double w = 0;
  for (double e : v) w = std::max(w, std::fabs(e));
  return w;
}

struct Received {
  std::vector<vrpn_TRACKERCB> reports;
  static void VRPN_CALLBACK record(void* userdata, const vrpn_TRACKERCB info) {
    static_cast<Received*>(userdata)->reports.push_back(info);
  }
};

// The chain of the program on an ephemeral port, and a remote client of the
// tracker; torn down in the program's order even when a check fails.
struct Loop {
  vrpn_Connection* server = vrpn_create_server_connection("127.0.0.1:0");
  std::shared_ptr<ScriptedRemote> remote = std::make_shared<ScriptedRemote>();
  std::unique_ptr<vrpn_WiiMote> wiimote;
  std::unique_ptr<vrpn_Tracker_Nodvane> tracker;
  std::unique_ptr<vrpn_Tracker_Remote> client;
  Received received;

  explicit Loop(float ledDistance) {
    remote->setPresent(true);
    wiimote.reset(new vrpn_WiiMote("WiiMote0", server, std::unique_ptr<WiiMoteBackend>(new ScriptedBackend(remote))));
    tracker.reset(new vrpn_Tracker_Nodvane("Tracker0", server, "*WiiMote0", 60.0f, ledDistance));
    const std::string name = "Tracker0@tcp://127.0.0.1:" + std::to_string(vrpn_server_listen_port(server));
    client.reset(new vrpn_Tracker_Remote(name.c_str()));
    client->register_change_handler(&received, &Received::record);
  }
  ~Loop() {
    client.reset();
    tracker.reset();
    wiimote.reset();
    delete server;
  }
  void turn() {
    wiimote->mainloop();
    tracker->mainloop();
    server->mainloop();
    client->mainloop();
  }
};

TEST(ClosedLoop, SwayPathReportsMatchTheSpotsAndStayNearTheTruth) {
  const float ledDistance = 0.205f;
  Loop loop(ledDistance);
  ASSERT_TRUE(loop.server->doing_okay());
  Received& received = loop.received;
  auto turn = [&] { loop.turn(); };
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(loop.wiimote->isValid() && loop.server->connected() && !received.reports.empty()) &&
         std::chrono::steady_clock::now() < giveUp) {
    turn();
    vrpn_SleepMsecs(0.5);
  }
  ASSERT_TRUE(loop.wiimote->isValid());
  ASSERT_FALSE(received.reports.empty());
  received.reports.clear();

  // One sway period (4 s at 100 samples per second), each sample stamped
  // distinctly and delivered before the next one is taken.
  HeadSimulator::Config scene;
  scene.path = HeadSimulator::Path::Sway;
  HeadSimulator sim(scene);
  std::map<long long, WiiMoteSample> samples;
  std::vector<long long> order;  // stamps of the samples that changed a channel
  WiiMoteSample previous;
  for (int i = 0; i < 400; ++i) {
    WiiMoteSample s = sim.next();
    s.time.tv_sec = 2000000 + i / 100;
    s.time.tv_usec = (i % 100) * 10000;
    ASSERT_TRUE(exactlyTwoSpots(s.channel.data())) << "sample " << i;
    const long long key = stampKey(s.time);
    samples[key] = s;
    loop.remote->push(s);
    // The device reports only samples that change a channel (whole pixels
    // change slowly near the ends of the sway).
    const bool changed = i == 0 || s.channel != previous.channel;
    previous = s;
    if (!changed) continue;
    order.push_back(key);
    bool arrived = false;
    while (!arrived && std::chrono::steady_clock::now() < giveUp) {
      turn();
      arrived = !received.reports.empty() && stampKey(received.reports.back().msg_time) == key;
      if (!arrived) vrpn_SleepMsecs(0.2);
    }
    ASSERT_TRUE(arrived) << "no report for sample " << i;
  }
  EXPECT_EQ(loop.wiimote->droppedSamples(), 0u);
  ASSERT_GT(order.size(), 300u);  // most samples move a spot

  // (a) Every report is the formulas applied to the spots of the sample it is
  // stamped with: no lost, stale or reordered sample on the way.
  const double L = ledDistance;  // as the device holds it
  bool decided = false, swapped = false;
  size_t next = 0;  // index in `order` of the newest stamp seen so far
  std::map<long long, bool> reported;
  std::vector<double> ex, ey, ez, eroll, eangle;
  for (const vrpn_TRACKERCB& r : received.reports) {
    const long long key = stampKey(r.msg_time);
    ASSERT_EQ(samples.count(key), 1u) << "report with an unknown stamp";
    ASSERT_TRUE(std::find(order.begin(), order.end(), key) != order.end())
        << "report stamped with a sample that changed nothing";
    while (next < order.size() && order[next] != key) ++next;
    ASSERT_LT(next, order.size()) << "report stamps out of order";
    const WiiMoteSample& s = samples[key];
    if (!decided) {
      Expected first;
      ASSERT_TRUE(twoSpotFormulas(s.channel.data(), L, false, first));
      const double theta = 2 * std::atan2(first.quat[2], first.quat[3]);
      swapped = std::cos(theta) < 0;  // (0, 1, 0) turned by the roll points down
      decided = true;
    }
    Expected e;
    ASSERT_TRUE(twoSpotFormulas(s.channel.data(), L, swapped, e));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(r.pos[k], e.pos[k], 1e-9) << "stamp " << key;
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(r.quat[k], e.quat[k], 1e-9) << "stamp " << key;
    EXPECT_EQ(r.sensor, 0);

    if (!reported[key]) {  // (b) once per sample
      reported[key] = true;
      ex.push_back(r.pos[0] - s.truth.position[0]);
      ey.push_back(r.pos[1] - s.truth.position[1]);
      ez.push_back(r.pos[2] - s.truth.position[2]);
      const double rollReported = 2 * std::atan2(r.quat[2], r.quat[3]);
      const double rollTrue = 2 * std::atan2(s.truth.orientation[2], s.truth.orientation[3]);
      eroll.push_back(std::remainder(rollReported - rollTrue, 2 * kPi));
      double dot = 0;
      for (int k = 0; k < 4; ++k) dot += r.quat[k] * s.truth.orientation[k];
      eangle.push_back(2 * std::acos(std::min(1.0, std::fabs(dot))));
    }
  }
  EXPECT_EQ(reported.size(), order.size()) << "every changing sample reached the client";

  // (b) Error of the model against the simulator's true pose. The sway keeps
  // |X| <= 0.1 m, Y = 0, Z = 1 m, roll within 10 degrees, no noise; spots are
  // whole pixels. Bounds derived from the model, not fitted:
  //  - z: the separation of a pair off the axis shrinks by about
  //    1 / (1 + (X/Z)^2) (1 %, 1 cm) and +-1 px of rounding on ~280 px is
  //    0.36 % (3.6 mm): 1.5 cm.
  //  - x: the pinhole focal length 512 / tan(21.5 deg) = 1299.8 px against the
  //    camera's 1 / k = 1364.5 px overstates offsets by 5 % (5 mm at 0.1 m),
  //    plus the z error's share (1.5 mm) and half a pixel (0.4 mm): 1 cm.
  //  - y: the true offset is 0 and the two spots are symmetric about the
  //    axis, so only half a pixel of rounding remains (0.4 mm): 1 mm.
  //  - roll: one pixel in dx and dy on ~280 px (0.29 deg) and the 1 %
  //    horizontal compression off the axis (0.1 deg at 10 deg): 0.5 deg; the
  //    whole rotation error is the roll error, the truth having no other
  //    rotation.
  std::printf("closed loop, sway, %zu reported samples of 400: error median / worst\n", ex.size());
  std::printf("  x %+.5f / %.5f m\n  y %+.5f / %.5f m\n  z %+.5f / %.5f m\n", median(ex), worst(ex), median(ey),
              worst(ey), median(ez), worst(ez));
  std::printf("  roll %+.4f / %.4f deg, rotation angle %.4f / %.4f deg\n", median(eroll) * 180 / kPi,
              worst(eroll) * 180 / kPi, median(eangle) * 180 / kPi, worst(eangle) * 180 / kPi);
  EXPECT_LE(worst(ex), 0.010);
  EXPECT_LE(worst(ey), 0.001);
  EXPECT_LE(worst(ez), 0.015);
  EXPECT_LE(worst(eroll), 0.5 * kPi / 180);
  EXPECT_LE(worst(eangle), 0.5 * kPi / 180 + 1e-9);
}

}  // namespace
