// The simulator's camera, slots and accelerometer against hand-computed values.
#include <gtest/gtest.h>

#include <cmath>

#include "wiimote/HeadSimulator.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double k = 0.0007329019319898063;  // radians per grid unit

HeadSimulator::Config stillAt(double x, double y, double z) {
  HeadSimulator::Config c;
  c.path = HeadSimulator::Path::Still;
  c.position[0] = x;
  c.position[1] = y;
  c.position[2] = z;
  return c;
}

struct Spots {
  double ch[12];
};

Spots spotsOf(const WiiMoteSample& s) {
  Spots out;
  for (int i = 0; i < 12; ++i) out.ch[i] = s.channel[4 + i];
  return out;
}

struct PoseCase {
  const char* what;
  double x, y, z, yawDeg, rollDeg;
  // slot 0 = LED at +d/2 along the head's x, slot 1 = LED at -d/2
  double u0, v0, size0, u1, v1, size1;
};

// Spots worked out by hand from u = 512 + atan2(X, Z) / k, v = 384 + atan2(Y, Z) / k,
// size = round(3 / Z) at level 3.
const PoseCase kPoses[] = {
    // atan(0.1025 / 1) / k = 139.36 -> 651 and 373 (372.64 rounds to 373)
    {"centred at 1 m", 0, 0, 1.0, 0, 0, 651, 384, 3, 373, 384, 3},
    // x: atan2(0.2025, 1.5) / k = 183.09 -> 695; atan2(-0.0025, 1.5) / k = -2.27 -> 510
    // y: atan2(0.05, 1.5) / k = 45.47 -> 429; size round(2) = 2
    {"offset at 1.5 m", 0.1, 0.05, 1.5, 0, 0, 695, 429, 2, 510, 429, 2},
    // rolled 90 degrees: the LEDs lie along y: v = 384 +- 139.36 -> 523 and 245 (244.64)
    {"rolled 90 degrees", 0, 0, 1.0, 0, 90, 512, 523, 3, 512, 245, 3},
    // yawed 60 degrees: LED at (+-0.05125, 0, -+0.08877) + (0, 0, 1)
    // atan2(0.05125, 0.91123) / k = 76.64 -> 589; atan2(-0.05125, 1.08877) / k = -64.17 -> 448
    // sizes round(3 / 0.911) = 3, round(3 / 1.089) = 3
    {"yawed 60 degrees", 0, 0, 1.0, 60, 0, 589, 384, 3, 448, 384, 3},
};

TEST(HeadSimulator, ProjectsKnownPosesToHandComputedSpots) {
  for (const PoseCase& p : kPoses) {
    HeadSimulator::Config c = stillAt(p.x, p.y, p.z);
    c.rotationDeg[0] = p.yawDeg;
    c.rotationDeg[2] = p.rollDeg;
    HeadSimulator sim(c);
    const Spots s = spotsOf(sim.next());
    const double want[12] = {p.u0, p.v0, p.size0, p.u1, p.v1, p.size1, -1, -1, -1, -1, -1, -1};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(s.ch[i], want[i]) << p.what << ", spot channel " << 4 + i;
  }
}

TEST(HeadSimulator, TheTrackersDistanceFormulaInvertsTheCameraForACentredHead) {
  // d pixels apart -> z = (led / 2) / tan(d * k / 2): the two models agree
  // up to the rounding of the spots.
  for (double z : {0.6, 1.0, 1.8}) {
    HeadSimulator sim(stillAt(0, 0, z));
    const WiiMoteSample s = sim.next();
    const double d = s.channel[4] - s.channel[7];
    const double estimate = 0.1025 / std::tan(d * k / 2);
    // One grid unit of separation is worth z * z / 280 m at this LED distance.
    EXPECT_NEAR(estimate, z, z * z / 280) << "z = " << z;
    EXPECT_NEAR(s.truth.position[2], z, 1e-12);
  }
}

TEST(HeadSimulator, SpotsOutsideTheViewOrRangeAreNotSeen) {
  // 21.5 degrees off axis is the edge of the 1024-wide grid: the +x LED
  // beyond it is not seen; the other, at 512 + atan(0.3939 - 0.1025) / k =
  // 898.9, is the only spot and takes slot 0.
  const double z = 1.0;
  const double edgeX = z * std::tan(512 * k);
  HeadSimulator sim(stillAt(edgeX, 0, z));
  WiiMoteSample s = sim.next();
  EXPECT_EQ(s.channel[4], 899);
  EXPECT_EQ(s.channel[5], 384);
  EXPECT_EQ(s.channel[7], -1);
  // Just inside the edge both are seen; the +x one at the last column.
  HeadSimulator inside(stillAt(std::tan(511.4 * k) - 0.1025, 0, z));
  s = inside.next();
  EXPECT_EQ(s.channel[4], 1023);
  EXPECT_GT(s.channel[7], 0);

  // Behind the camera nothing is seen.
  HeadSimulator behind(stillAt(0, 0, -1.0));
  s = behind.next();
  for (int i = 4; i < 16; ++i) EXPECT_EQ(s.channel[i], -1) << i;

  // Range: 2.5 m at level 3, 1.5 m at level 1, 3.5 m at level 5.
  HeadSimulator far(stillAt(0, 0, 2.0));
  EXPECT_GT(far.next().channel[6], 0);
  far.setSensitivity(1);
  EXPECT_EQ(far.next().channel[6], -1);
  far.setSensitivity(5);
  s = far.next();
  EXPECT_EQ(s.channel[6], 4);  // round(3 / 2 + 2) = round(3.5) = 4
}

TEST(HeadSimulator, LostSpotEmptiesItsSlotAndANewSpotTakesTheLowestFreeSlot) {
  // A sway wide enough to take the +x LED out of view and back.
  HeadSimulator::Config c = stillAt(0, 0, 1.0);
  c.path = HeadSimulator::Path::Sway;
  c.amplitude = 0.42;
  c.period = 2.0;
  c.rotationDeg[2] = 0;
  HeadSimulator sim(c);
  bool sawSlot0EmptyWithSlot1 = false, sawReturn = false;
  for (int i = 0; i < 200; ++i) {
    const WiiMoteSample s = sim.next();
    const bool slot0 = s.channel[6] > 0, slot1 = s.channel[9] > 0;
    if (!slot0 && slot1) sawSlot0EmptyWithSlot1 = true;
    if (sawSlot0EmptyWithSlot1 && slot0 && slot1) {
      // The LED came back into slot 0; the other never left slot 1, so it
      // still holds the lower x.
      EXPECT_GT(s.channel[4], s.channel[7]);
      sawReturn = true;
    }
    EXPECT_EQ(s.channel[12], -1) << "no third spot at sample " << i;
  }
  EXPECT_TRUE(sawSlot0EmptyWithSlot1);
  EXPECT_TRUE(sawReturn);
}

TEST(HeadSimulator, FarHeadMergesTheTwoLedsIntoOneLargerSpot) {
  // At 3 m (level 5 range 3.5 m): separation 2 atan(0.0125 / 3) / k ~ 11 grid
  // units with d = 0.025 m; with d = 0.015 m it is 6.8 < 8: one blob.
  HeadSimulator::Config c = stillAt(0, 0, 3.0);
  c.ledDistance = 0.015;
  HeadSimulator sim(c);
  sim.setSensitivity(5);
  const WiiMoteSample s = sim.next();
  EXPECT_EQ(s.channel[4], 512);
  EXPECT_EQ(s.channel[5], 384);
  EXPECT_EQ(s.channel[6], 4);  // round(1 + 2) = 3, plus one for the merge
  EXPECT_EQ(s.channel[7], -1);
}

struct TiltCase {
  double pitchDeg, rollDeg;
  double ax, ay, az;
};

TEST(HeadSimulator, AccelerometerReadsUpInTheRemotesAxesQuantisedTo26CountsPerG) {
  // counts = round(128 + 26 g), g = (counts - 128) / 26
  const TiltCase cases[] = {
      {0, 0, 0, 0, 1},
      {30, 0, 0, -13.0 / 26, 23.0 / 26},  // (0, -sin 30, cos 30) * 26 = (0, -13, 22.5 -> 23)
      {0, 30, 13.0 / 26, 0, 23.0 / 26},   // (sin 30, 0, cos 30)
      {90, 0, 0, -1, 0},
  };
  for (const TiltCase& t : cases) {
    HeadSimulator::Config c = stillAt(0, 0, 1.0);
    c.tiltDeg[0] = t.pitchDeg;
    c.tiltDeg[1] = t.rollDeg;
    HeadSimulator sim(c);
    const WiiMoteSample s = sim.next();
    EXPECT_DOUBLE_EQ(s.channel[1], t.ax) << t.pitchDeg << "/" << t.rollDeg;
    EXPECT_DOUBLE_EQ(s.channel[2], t.ay) << t.pitchDeg << "/" << t.rollDeg;
    EXPECT_DOUBLE_EQ(s.channel[3], t.az) << t.pitchDeg << "/" << t.rollDeg;
  }
}

TEST(HeadSimulator, TiltedRemoteSeesTheSceneTurnedAndReportsTruthInItsFrame) {
  // Camera end up by 10 degrees: a head straight ahead in the world sits
  // 10 degrees below the axis: v = 384 + 0.17453 / k = 622.1 -> 622.
  HeadSimulator::Config c = stillAt(0, 0, 1.0);
  c.tiltDeg[0] = 10;
  HeadSimulator sim(c);
  const WiiMoteSample s = sim.next();
  EXPECT_EQ(s.channel[5], 622);
  EXPECT_EQ(s.channel[8], 622);
  EXPECT_NEAR(s.truth.position[1], std::sin(10 * kPi / 180), 1e-12);
  EXPECT_NEAR(s.truth.position[2], std::cos(10 * kPi / 180), 1e-12);
  // The head's orientation in the camera frame: 10 degrees about x the other way.
  EXPECT_NEAR(s.truth.orientation[0], -std::sin(5 * kPi / 180), 1e-12);
  EXPECT_NEAR(s.truth.orientation[3], std::cos(5 * kPi / 180), 1e-12);
}

TEST(HeadSimulator, PathsMoveTheHeadAndTheTruthFollowsThem) {
  HeadSimulator::Config c = stillAt(0, 0, 1.0);
  c.path = HeadSimulator::Path::FigureEight;
  c.amplitude = 0.1;
  c.period = 4.0;
  HeadSimulator sim(c);
  // A quarter period in: x = +A, y = A/2 sin(pi) = 0, roll 5 degrees.
  const WiiMoteTruth t = sim.headPoseAt(1.0);
  EXPECT_NEAR(t.position[0], 0.1, 1e-12);
  EXPECT_NEAR(t.position[1], 0.0, 1e-12);
  EXPECT_NEAR(t.orientation[2], std::sin(2.5 * kPi / 180), 1e-12);
  // Samples are 10 ms apart: sample 100 is at t = 1 s.
  WiiMoteSample s;
  for (int i = 0; i <= 100; ++i) s = sim.next();
  EXPECT_NEAR(s.truth.position[0], 0.1, 1e-12);
  EXPECT_EQ(sim.index(), 101u);
}

TEST(HeadSimulator, SameSeedSameNoisySamplesOtherSeedOtherSamples) {
  HeadSimulator::Config c = stillAt(0, 0, 1.0);
  c.pixelNoise = 2.0;
  c.accelNoise = 1;
  c.seed = 7;
  HeadSimulator a(c), b(c);
  c.seed = 8;
  HeadSimulator other(c);
  bool differs = false, moved = false;
  for (int i = 0; i < 50; ++i) {
    const WiiMoteSample sa = a.next(), sb = b.next(), so = other.next();
    EXPECT_EQ(sa.channel, sb.channel) << i;
    differs = differs || sa.channel != so.channel;
    moved = moved || sa.channel[4] != 651 || sa.channel[1] != 0;
  }
  EXPECT_TRUE(differs);
  EXPECT_TRUE(moved);
}

TEST(HeadSimulator, ExtraLightsTakeFreeSlotsAndStayWhenTheHeadLeaves) {
  HeadSimulator::Config c = stillAt(0, 0, 1.0);
  c.extraSpotCount = 2;
  c.extraSpots[0][0] = 100;
  c.extraSpots[0][1] = 700;
  c.extraSpots[0][2] = 6;
  c.extraSpots[1][0] = 900;
  c.extraSpots[1][1] = 50;
  c.extraSpots[1][2] = 2;
  HeadSimulator sim(c);
  const WiiMoteSample s = sim.next();
  const double want[12] = {651, 384, 3, 373, 384, 3, 100, 700, 6, 900, 50, 2};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(s.channel[4 + i], want[i]) << 4 + i;

  // With the head out of sight only the lights remain, in the lowest slots.
  HeadSimulator::Config away = c;
  away.position[2] = -1;
  HeadSimulator empty(away);
  const WiiMoteSample e = empty.next();
  const double lights[12] = {100, 700, 6, 900, 50, 2, -1, -1, -1, -1, -1, -1};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(e.channel[4 + i], lights[i]) << 4 + i;
}

TEST(HeadSimulator, ForcedSizeZeroAndBatteryReachTheChannels) {
  HeadSimulator::Config c = stillAt(0, 0, 1.0);
  c.forcedSize = 0;
  c.battery = 0.5;
  HeadSimulator sim(c);
  const WiiMoteSample s = sim.next();
  EXPECT_EQ(s.channel[0], 0.5);
  EXPECT_EQ(s.channel[4], 651);
  EXPECT_EQ(s.channel[6], 0);
  EXPECT_EQ(s.channel[9], 0);
}

}  // namespace
