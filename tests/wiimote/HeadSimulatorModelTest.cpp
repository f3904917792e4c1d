// The simulator wearing a rigid point model: its spots against an independent
// projection of its own true pose, slots, merging, the hide schedule, the true
// pose's angles and the turning paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/PointModel.h"
#include "wiimote/HeadSimulator.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double k = 0.0007329019319898063;  // radians per grid unit

PointModel model(const char* text) {
  PointModel m;
  std::string error;
  EXPECT_TRUE(PointModel::parse(text, m, error)) << text << ": " << error;
  return m;
}

HeadSimulator::Config still(const char* modelText, double x, double y, double z, double yaw = 0, double pitch = 0,
                            double roll = 0) {
  HeadSimulator::Config c;
  c.path = HeadSimulator::Path::Still;
  c.model = model(modelText);
  const double p[3] = {x, y, z}, r[3] = {yaw, pitch, roll};
  for (int i = 0; i < 3; ++i) {
    c.position[i] = p[i];
    c.rotationDeg[i] = r[i];
  }
  return c;
}

struct Grid {
  double u, v;
};

// Where point `i` of `m` appears for the head-frame pose `pose`, unrounded:
// head-frame point = position + R(q) m_i; the channel frame flips y; then the
// camera's angular projection.
Grid expectedSpot(const PointModel& m, int i, const HeadSimulator::HeadPose& pose) {
  const double x = pose.orientation[0], y = pose.orientation[1], z = pose.orientation[2], w = pose.orientation[3];
  const PointModel::Point& p = m.point(i);
  // v' = v + 2 w (q x v) + 2 q x (q x v), q the vector part.
  const double c1[3] = {y * p[2] - z * p[1], z * p[0] - x * p[2], x * p[1] - y * p[0]};
  const double c2[3] = {y * c1[2] - z * c1[1], z * c1[0] - x * c1[2], x * c1[1] - y * c1[0]};
  double head[3];
  for (int a = 0; a < 3; ++a) head[a] = pose.position[a] + p[a] + 2 * w * c1[a] + 2 * c2[a];
  return {512 + std::atan2(head[0], head[2]) / k, 384 + std::atan2(-head[1], head[2]) / k};
}

double slotU(const WiiMoteSample& s, int slot) { return s.channel[4 + 3 * slot]; }
double slotV(const WiiMoteSample& s, int slot) { return s.channel[5 + 3 * slot]; }
double slotSize(const WiiMoteSample& s, int slot) { return s.channel[6 + 3 * slot]; }
bool slotEmpty(const WiiMoteSample& s, int slot) {
  return slotU(s, slot) == -1 && slotV(s, slot) == -1 && slotSize(s, slot) == -1;
}

// The spot in `slot` is the rounding of `want` (within half a unit on each axis).
void expectSpotAt(const WiiMoteSample& s, int slot, Grid want, const std::string& what) {
  EXPECT_NEAR(slotU(s, slot), want.u, 0.5 + 1e-9) << what << ", slot " << slot;
  EXPECT_NEAR(slotV(s, slot), want.v, 0.5 + 1e-9) << what << ", slot " << slot;
  EXPECT_EQ(slotU(s, slot), std::round(slotU(s, slot))) << what;
}

TEST(HeadSimulatorModel, SpotsAreWhereTheTruePoseProjectsTheModelsPointsOneSlotEach) {
  const struct {
    const char* model;
    double x, y, z, yaw, pitch, roll;
  } cases[] = {
      {"cap:70,40,100", 0, 0, 1.0, 0, 0, 0},
      {"cap:70,40,100", 0.05, -0.03, 0.6, 30, -20, 15},
      {"cap:70,40,100", -0.1, 0.08, 1.5, -45, 30, -30},
      {"cap:70,40,100+pivot:0,-80,-90", 0.02, 0.01, 1.0, 25, 20, 10},
      {"clip:40,30,50,70", 0.1, 0, 1.0, 40, -15, 20},
      {"clip:40,30,50,70+pivot:-80,0,0", -0.05, 0.02, 0.8, -30, 25, -10},
      {"points:-60,0,0;60,0,0;0,50,-80;0,-40,-30", 0, 0.05, 1.2, 20, 10, -25},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.model) + " at " + std::to_string(c.z) + " m, " + std::to_string(c.yaw) +
                             "/" + std::to_string(c.pitch) + "/" + std::to_string(c.roll);
    HeadSimulator sim(still(c.model, c.x, c.y, c.z, c.yaw, c.pitch, c.roll));
    const WiiMoteSample s = sim.next();
    const HeadSimulator::HeadPose& pose = sim.lastHeadPose();
    const PointModel& m = sim.config().model;
    for (int i = 0; i < m.count(); ++i) {
      expectSpotAt(s, i, expectedSpot(m, i, pose), what);
      // Size from the point's own depth: round(3 / Z) at level 3.
      EXPECT_GE(slotSize(s, i), 1) << what;
    }
    for (int i = m.count(); i < 4; ++i) EXPECT_TRUE(slotEmpty(s, i)) << what << ", slot " << i;
    // The position is the point the head turns about, not the points'.
    EXPECT_NEAR(pose.position[0], c.x, 1e-12) << what;
    EXPECT_NEAR(pose.position[1], -c.y, 1e-12) << what;
    EXPECT_NEAR(pose.position[2], c.z, 1e-12) << what;
  }
}

TEST(HeadSimulatorModel, AlongAPathEverySampleMatchesItsTruePoseAndEachPointKeepsItsSlot) {
  HeadSimulator::Config c = still("cap:70,40,100", 0, 0, 1.0);
  c.path = HeadSimulator::Path::HeadFigureEight;
  c.period = 2.0;
  c.tiltDeg[0] = 8;  // the truth is the tilted camera's
  c.position[1] = -0.14;
  HeadSimulator sim(c);
  for (int n = 0; n < 200; ++n) {
    const WiiMoteSample s = sim.next();
    const HeadSimulator::HeadPose& pose = sim.lastHeadPose();
    for (int i = 0; i < 3; ++i) expectSpotAt(s, i, expectedSpot(c.model, i, pose), "sample " + std::to_string(n));
    EXPECT_TRUE(slotEmpty(s, 3)) << n;
  }
}

TEST(HeadSimulatorModel, APointLostAndFoundTakesTheLowestFreeSlotWhileTheOthersKeepTheirs) {
  // A sway wide enough to take the right point (0) out of the view and back;
  // the others stay in view and in their slots throughout.
  HeadSimulator::Config c = still("cap:70,40,100", 0.2, 0, 1.2);
  c.path = HeadSimulator::Path::Sway;
  c.amplitude = 0.22;
  c.period = 2.0;
  HeadSimulator sim(c);
  bool lost = false, back = false;
  for (int n = 0; n < 200; ++n) {
    const WiiMoteSample s = sim.next();
    const HeadSimulator::HeadPose& pose = sim.lastHeadPose();
    const std::string what = "sample " + std::to_string(n);
    for (int i = 1; i < 3; ++i) expectSpotAt(s, i, expectedSpot(c.model, i, pose), what);
    const Grid right = expectedSpot(c.model, 0, pose);
    if (right.u > 1023.5) {
      EXPECT_TRUE(slotEmpty(s, 0)) << what;
      lost = true;
    } else if (right.u < 1022.5) {
      expectSpotAt(s, 0, right, what);
      back = back || lost;
    }
    EXPECT_TRUE(slotEmpty(s, 3)) << what;
  }
  EXPECT_TRUE(lost);
  EXPECT_TRUE(back);
}

TEST(HeadSimulatorModel, TwoPointsCrossingMergeIntoOneSpotAtTheirMidpointAndPartAgain) {
  // Point 1 sits 100 mm to the right of point 0 and 150 mm behind it; turned
  // some 36 degrees to the right (the simulator's yaw -36) the two lie on
  // about one ray. A still head at each yaw: sizes 3, no merge far from the
  // crossing, one spot near it.
  const char* text = "points:-50,0,0;50,0,150;0,60,0";
  int merged = 0;
  for (double yaw = -50; yaw <= -20; yaw += 0.5) {
    HeadSimulator sim(still(text, 0, 0, 1.0, yaw, 0, 0));
    const WiiMoteSample s = sim.next();
    const HeadSimulator::HeadPose& pose = sim.lastHeadPose();
    const PointModel& m = sim.config().model;
    const Grid a = expectedSpot(m, 0, pose), b = expectedSpot(m, 1, pose), peak = expectedSpot(m, 2, pose);
    const double apart = std::hypot(a.u - b.u, a.v - b.v);
    const std::string what = "yaw " + std::to_string(yaw) + ", " + std::to_string(apart) + " units apart";
    if (apart < 7.9) {
      ++merged;
      // One spot at the midpoint, one size larger; new spots take the free
      // slots points first, so the peak comes before it.
      expectSpotAt(s, 0, peak, what);
      expectSpotAt(s, 1, {(a.u + b.u) / 2, (a.v + b.v) / 2}, what);
      EXPECT_EQ(slotSize(s, 1), 4) << what;
      EXPECT_TRUE(slotEmpty(s, 2)) << what;
    } else if (apart > 8.1) {
      expectSpotAt(s, 0, a, what);
      expectSpotAt(s, 1, b, what);
      expectSpotAt(s, 2, peak, what);
      EXPECT_EQ(slotSize(s, 0), 3) << what;
    }
  }
  EXPECT_GE(merged, 4);

  // Moving through the crossing: the merged spot holds a slot while the two
  // are one; the third point never leaves its slot.
  HeadSimulator::Config c = still(text, 0, 0, 1.0, -40, 0, 0);
  c.path = HeadSimulator::Path::YawSweep;
  c.angleAmplitudeDeg = 8;
  c.period = 2.0;
  HeadSimulator sim(c);
  int spotCounts[5] = {};
  for (int n = 0; n < 200; ++n) {
    const WiiMoteSample s = sim.next();
    int seen = 0;
    for (int slot = 0; slot < 4; ++slot) seen += slotEmpty(s, slot) ? 0 : 1;
    ++spotCounts[seen];
    expectSpotAt(s, 2, expectedSpot(c.model, 2, sim.lastHeadPose()), "sample " + std::to_string(n));
  }
  EXPECT_GT(spotCounts[2], 0) << "merged";
  EXPECT_GT(spotCounts[3], 0) << "apart";
  EXPECT_EQ(spotCounts[2] + spotCounts[3], 200);
}

TEST(HeadSimulatorModel, TheHideScheduleHidesOnePointAtATimeInTurn) {
  // Every 1 s for 0.3 s: samples 100..129 hide point 0, 200..229 point 1,
  // 300..329 point 2, 400..429 point 0 again. A hidden point's slot is
  // empty; the others keep theirs; it comes back to its own (the lowest free).
  HeadSimulator::Config c = still("clip:40,30,50,70", 0, 0, 1.0, 20, 10, 0);
  c.hideEvery = 1.0;
  c.hideFor = 0.3;
  HeadSimulator sim(c);
  const WiiMoteSample first = sim.next();
  for (int n = 1; n < 450; ++n) {
    const WiiMoteSample s = sim.next();
    const int hidden = n % 100 < 30 && n >= 100 ? (n / 100 - 1) % 3 : -1;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(sim.hidden(i, n * 0.01), i == hidden) << "sample " << n << ", point " << i;
      if (i == hidden) {
        EXPECT_TRUE(slotEmpty(s, i)) << "sample " << n;
      } else {
        for (int ch = 0; ch < 3; ++ch)
          EXPECT_EQ(s.channel[4 + 3 * i + ch], first.channel[4 + 3 * i + ch]) << "sample " << n << ", point " << i;
      }
    }
  }

  // The two LEDs count as points 0 and 1.
  HeadSimulator::Config two;
  two.path = HeadSimulator::Path::Still;
  two.hideEvery = 0.5;
  two.hideFor = 0.1;
  HeadSimulator leds(two);
  std::vector<WiiMoteSample> s;
  for (int n = 0; n <= 100; ++n) s.push_back(leds.next());
  EXPECT_FALSE(slotEmpty(s[49], 0));
  EXPECT_TRUE(slotEmpty(s[50], 0));
  EXPECT_FALSE(slotEmpty(s[50], 1));
  EXPECT_FALSE(slotEmpty(s[60], 0));
  EXPECT_TRUE(slotEmpty(s[100], 1));
  EXPECT_FALSE(slotEmpty(s[100], 0));
}

TEST(HeadSimulatorModel, EachPureTurnGivesItsOwnAngleWithOpentracksSignAndMovesThePointsThatWay) {
  // The simulator's angles (yaw about y, pitch about x, roll about z in its
  // y-down frame) against the true pose's, and what each does to the image of
  // a cap: 0 right, 1 left, 2 peak (in front of them and above).
  HeadSimulator rest(still("cap:70,40,100", 0, 0, 1.0));
  const WiiMoteSample r = rest.next();
  const struct {
    const char* what;
    double yaw, pitch, roll;  // the simulator's
    double yawDeg, pitchDeg, rollDeg;
  } cases[] = {
      {"turning right", -20, 0, 0, 20, 0, 0}, {"turning left", 20, 0, 0, -20, 0, 0},
      {"looking up", 0, -15, 0, 0, 15, 0},    {"looking down", 0, 15, 0, 0, -15, 0},
      {"rolling right", 0, 0, 25, 0, 0, 25},  {"rolling left", 0, 0, -25, 0, 0, -25},
  };
  for (const auto& c : cases) {
    HeadSimulator sim(still("cap:70,40,100", 0, 0, 1.0, c.yaw, c.pitch, c.roll));
    const WiiMoteSample s = sim.next();
    const HeadSimulator::HeadPose& pose = sim.lastHeadPose();
    EXPECT_NEAR(pose.yawDeg, c.yawDeg, 1e-9) << c.what;
    EXPECT_NEAR(pose.pitchDeg, c.pitchDeg, 1e-9) << c.what;
    EXPECT_NEAR(pose.rollDeg, c.rollDeg, 1e-9) << c.what;
    const double rightOff = slotU(s, 0) - 512, leftOff = 512 - slotU(s, 1);
    if (c.yawDeg > 0) {
      // The right point goes away from the camera: nearer the centre than the left.
      EXPECT_LT(rightOff, leftOff) << c.what;
      EXPECT_GT(slotU(s, 2), 512 + 50) << c.what << ": the peak goes to the user's right";
    } else if (c.yawDeg < 0) {
      EXPECT_GT(rightOff, leftOff) << c.what;
      EXPECT_LT(slotU(s, 2), 512 - 50) << c.what;
    }
    if (c.pitchDeg != 0) {
      EXPECT_EQ(slotV(s, 0), slotV(r, 0)) << c.what << ": the ears are on the pitch axis";
      if (c.pitchDeg > 0) {
        EXPECT_LT(slotV(s, 2), slotV(r, 2) - 20) << c.what << ": the peak goes up in the image";
      } else {
        EXPECT_GT(slotV(s, 2), slotV(r, 2) + 20) << c.what;
      }
    }
    if (c.rollDeg > 0) {
      EXPECT_GT(slotV(s, 0), slotV(s, 1) + 20) << c.what << ": the right point goes down";
    } else if (c.rollDeg < 0) {
      EXPECT_LT(slotV(s, 0), slotV(s, 1) - 20) << c.what;
    }
  }
}

// The rotation Ry(a) Rx(b) Rz(c) of the head frame, as a matrix.
void eulerMatrix(double a, double b, double c, double out[3][3]) {
  const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b), cc = std::cos(c),
               sc = std::sin(c);
  const double ry[3][3] = {{ca, 0, sa}, {0, 1, 0}, {-sa, 0, ca}};
  const double rx[3][3] = {{1, 0, 0}, {0, cb, -sb}, {0, sb, cb}};
  const double rz[3][3] = {{cc, -sc, 0}, {sc, cc, 0}, {0, 0, 1}};
  double t[3][3] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int m = 0; m < 3; ++m) t[i][j] += rx[i][m] * rz[m][j];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      out[i][j] = 0;
      for (int m = 0; m < 3; ++m) out[i][j] += ry[i][m] * t[m][j];
    }
}

TEST(HeadSimulatorModel, TheAnglesTakeTheOrientationApartWhateverCombinesIt) {
  // Turns combined with each other and with a tilted remote: the angles put
  // back together as Ry(-yaw) Rx(pitch) Rz(-roll) give the quaternion's
  // rotation, which is unit with w >= 0.
  const double d = kPi / 180;
  for (double tilt : {0.0, 12.0}) {
    HeadSimulator::Config c = still("cap:70,40,100", 0, 0, 1.0, 10, -5, 20);
    c.path = HeadSimulator::Path::HeadFigureEight;
    c.tiltDeg[0] = tilt;
    c.tiltDeg[1] = tilt / 2;
    const HeadSimulator sim(c);
    for (double t = 0; t < 4; t += 0.13) {
      const HeadSimulator::HeadPose p = sim.headPoseInHeadFrame(t);
      const double x = p.orientation[0], y = p.orientation[1], z = p.orientation[2], w = p.orientation[3];
      EXPECT_NEAR(x * x + y * y + z * z + w * w, 1, 1e-12);
      EXPECT_GE(w, 0);
      const double q[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                              {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                              {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
      double e[3][3];
      eulerMatrix(-p.yawDeg * d, p.pitchDeg * d, -p.rollDeg * d, e);
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(e[i][j], q[i][j], 1e-12) << "tilt " << tilt << ", t " << t;
    }
  }
  // With a level remote the simulator's own angles come back with
  // opentrack's signs (the two decompositions have the same order).
  HeadSimulator sim(still("cap:70,40,100", 0, 0, 1.0, 35, -25, 28));
  const HeadSimulator::HeadPose p = sim.headPoseInHeadFrame(0);
  EXPECT_NEAR(p.yawDeg, -35, 1e-9);
  EXPECT_NEAR(p.pitchDeg, 25, 1e-9);
  EXPECT_NEAR(p.rollDeg, 28, 1e-9);
}

TEST(HeadSimulatorModel, TheTurningPathsSweepTheirAnglesAboutAStillHead) {
  const struct {
    HeadSimulator::Path path;
    double amplitude;         // config, degrees
    double yaw, pitch, roll;  // the extremes of opentrack's angles
  } cases[] = {
      {HeadSimulator::Path::YawSweep, -1, 45, 0, 0},           {HeadSimulator::Path::YawSweep, 20, 20, 0, 0},
      {HeadSimulator::Path::PitchSweep, -1, 0, 30, 0},         {HeadSimulator::Path::PitchSweep, 10, 0, 10, 0},
      {HeadSimulator::Path::HeadFigureEight, -1, 45, 22.5, 5}, {HeadSimulator::Path::HeadFigureEight, 36, 36, 18, 4},
  };
  for (const auto& c : cases) {
    HeadSimulator::Config config = still("cap:70,40,100", 0.02, -0.03, 0.9);
    config.path = c.path;
    config.angleAmplitudeDeg = c.amplitude;
    config.period = 4.0;
    HeadSimulator sim(config);
    double lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9};
    for (int n = 0; n < 400; ++n) {
      sim.next();
      const HeadSimulator::HeadPose& p = sim.lastHeadPose();
      const double a[3] = {p.yawDeg, p.pitchDeg, p.rollDeg};
      for (int i = 0; i < 3; ++i) {
        lo[i] = std::min(lo[i], a[i]);
        hi[i] = std::max(hi[i], a[i]);
      }
      EXPECT_NEAR(p.position[0], 0.02, 1e-12);
      EXPECT_NEAR(p.position[1], 0.03, 1e-12);
      EXPECT_NEAR(p.position[2], 0.9, 1e-12);
    }
    const double want[3] = {c.yaw, c.pitch, c.roll};
    for (int i = 0; i < 3; ++i) {
      // The extremes fall on samples (a quarter and an eighth of the period).
      EXPECT_NEAR(hi[i], want[i], 1e-9) << static_cast<int>(c.path) << " " << c.amplitude << ", angle " << i;
      EXPECT_NEAR(lo[i], -want[i], 1e-9) << static_cast<int>(c.path) << " " << c.amplitude << ", angle " << i;
    }
  }
}

}  // namespace
