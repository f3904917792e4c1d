/*
 * Checks the geometry that turns two camera spots into a head pose, and the accelerometer readings
 * into a tilt correction. Expected values come from worked numbers, from plain geometry or from
 * component formulas written out here, so an error in the estimator is not repeated in its test.
 * The functions share no state: each test passes its own values and reads the result from output
 * arguments. Much of the checking concerns refusal, where a function returns false and must leave
 * those outputs as they were.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tracking/PoseEstimator.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const double kPi = 3.14159265358979323846;

// The order decision as the device makes it: the pose with spot 0 first, and
// when that reads as swapped, the pose with spot 1 first.
bool decidedPose(double x0, double y0, double x1, double y1, double ledDistance, Pose& pose, bool& swapped) {
  // When there is no pose, `swapped` is not written, so callers have to give it a value first.
  if (!PoseEstimator::twoSpotPose(x0, y0, x1, y1, ledDistance, pose)) return false;
  swapped = PoseEstimator::orderSwapped(pose.orientation);
  // Exchanging the spots turns the line between them by half a turn and keeps its length and
  // midpoint. Only the roll changes; the position comes out the same.
  if (swapped) return PoseEstimator::twoSpotPose(x1, y1, x0, y0, ledDistance, pose);
  return true;
}

// Spots are in pixels, in the order the camera gave them; `swapped` is the expected decision. In
// the first row dx is 412 - 612 = -200, a roll of 180 degrees, so the order is exchanged and the
// roll becomes 0. The separation of 200 px gives z = 0.1025 / tan(200 * 0.00036645) = 1.3960.
struct WorkedCase {
  double x0, y0, x1, y1;
  double px, py, pz;      // metres, to 1e-4
  double qx, qy, qz, qw;  // to 1e-4
  bool swapped;
};

// Spot pairs with their expected poses for 0.205 m between the LEDs.
const WorkedCase kWorked[] = {
    {412, 384, 612, 384, 0.0, 0.0, 1.3960, 0, 0, 0, 1, true},
    {712, 484, 512, 484, 0.1074, 0.1042, 1.3960, 0, 0, 0, 1, false},
    {612, 334, 412, 434, 0.0, 0.0, 1.2481, 0, 0, -0.2298, 0.9732, false},
};

TEST(PoseEstimator, WorkedCasesGivePoseAndOrder) {
  for (const WorkedCase& c : kWorked) {
    SCOPED_TRACE(::testing::Message() << "spots (" << c.x0 << ", " << c.y0 << ") (" << c.x1 << ", " << c.y1 << ")");
    Pose pose;
    bool swapped = false;
    ASSERT_TRUE(decidedPose(c.x0, c.y0, c.x1, c.y1, 0.205, pose, swapped));
    EXPECT_EQ(swapped, c.swapped);
    double q[4];
    PoseEstimator::toXYZW(pose.orientation, q);
    EXPECT_NEAR(q[0], c.qx, 1e-4);
    EXPECT_NEAR(q[1], c.qy, 1e-4);
    EXPECT_NEAR(q[2], c.qz, 1e-4);
    EXPECT_NEAR(q[3], c.qw, 1e-4);
    EXPECT_NEAR(pose.position.x(), c.px, 1e-4);
    EXPECT_NEAR(pose.position.y(), c.py, 1e-4);
    EXPECT_NEAR(pose.position.z(), c.pz, 1e-4);
  }
}

TEST(PoseEstimator, RollIsTheAngleOfTheLineThroughTheSpots) {
  Pose pose;
  ASSERT_TRUE(PoseEstimator::twoSpotPose(612, 334, 412, 434, 0.205, pose));
  // For a turn about z alone the quaternion is (0, 0, sin(theta/2), cos(theta/2)), so twice the
  // atan2 gives theta back. Here dx = 612 - 412 = 200 and dy = 334 - 434 = -100.
  const double theta = 2.0 * std::atan2(pose.orientation.z(), pose.orientation.w());
  EXPECT_NEAR(theta, std::atan2(-100.0, 200.0), 1e-12);
  EXPECT_NEAR(theta, -0.4636, 1e-4);
  // Midpoint (512, 384): on the axis, whatever the distance.
  EXPECT_NEAR(pose.position.x(), 0.0, 1e-15);
  EXPECT_NEAR(pose.position.y(), 0.0, 1e-15);
}

// The distance is the one at which two points `ledDistance` apart on the axis
// subtend d pixels at 43 degrees over 1024 pixels: checked by the geometry, not by
// the formula.
TEST(PoseEstimator, DistanceMatchesTheAngleTheLedsSubtend) {
  const double radiansPerPixel = 43.0 / 1024.0 * kPi / 180.0;
  for (double d : {20.0, 200.0, 700.0}) {
    Pose pose;
    // The spots lie evenly about 512, the middle of the image, so that the pair is centred on the
    // axis and the two half angles are equal.
    ASSERT_TRUE(PoseEstimator::twoSpotPose(512 + d / 2, 384, 512 - d / 2, 384, 0.205, pose));
    // Half of 0.205 m is 0.1025, the short side of a right triangle of height z. For d = 200, z is
    // 1.3960 and the angle 0.1466 rad, which is 200 px again.
    const double subtended = 2.0 * std::atan(0.1025 / pose.position.z());
    EXPECT_NEAR(subtended / radiansPerPixel, d, 1e-9) << "d = " << d;
  }
}

TEST(PoseEstimator, NoPoseFromCoincidentOrOverflowingSpots) {
  Pose pose;
  // Starts from values that no default would have, so that even a partial write before the refusal
  // shows in the exact comparisons below.
  pose.position = Eigen::Vector3d(1, 2, 3);
  pose.orientation = PoseEstimator::quaternionXYZW(0, 0, 0.6, 0.8);
  const Pose before = pose;
  // In turn: no separation at all, a separation whose square is beyond the range of a double, and
  // an infinite coordinate.
  const double coincident[][4] = {{500, 400, 500, 400}, {1e200, 1, -1e200, 1}, {kInf, 1, 2, 3}};
  for (const auto& s : coincident) {
    EXPECT_FALSE(PoseEstimator::twoSpotPose(s[0], s[1], s[2], s[3], 0.205, pose));
    EXPECT_EQ(pose.position, before.position);
    EXPECT_EQ(pose.orientation.coeffs(), before.orientation.coeffs());
  }
}

// Eigen's constructor takes w first, but its coefficients are stored x, y, z, w. Four different
// values make any mix-up of the two orders visible.
TEST(PoseEstimator, QuaternionOrderAtTheBoundary) {
  const Eigen::Quaterniond q = PoseEstimator::quaternionXYZW(0.1, 0.2, 0.3, 0.9);
  EXPECT_EQ(q.w(), 0.9);
  EXPECT_EQ(q.x(), 0.1);
  double out[4];
  PoseEstimator::toXYZW(q, out);
  EXPECT_EQ(out[0], 0.1);
  EXPECT_EQ(out[1], 0.2);
  EXPECT_EQ(out[2], 0.3);
  EXPECT_EQ(out[3], 0.9);
  // The squares add up to 1.125, so this is not a unit quaternion; the exact comparison also shows
  // that the conversions do not normalise.
  const double in[4] = {0.5, -0.5, 0.25, 0.75};
  PoseEstimator::toXYZW(PoseEstimator::fromXYZW(in), out);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], in[i]);

  // A quarter turn stored as (0, 0, sin 45, cos 45) turns x onto y.
  const Eigen::Quaterniond quarter = PoseEstimator::quaternionXYZW(0, 0, std::sin(kPi / 4), std::cos(kPi / 4));
  EXPECT_TRUE((quarter * Eigen::Vector3d::UnitX()).isApprox(Eigen::Vector3d::UnitY(), 1e-12));
}

// orientation x correction, by the component formulas of the Hamilton product.
TEST(PoseEstimator, CorrectionCombinesByTheHamiltonProductOnTheRight) {
  const double p[4] = {0.1, 0.7, -0.3, 0.6};  // x, y, z, w
  const double q[4] = {-0.4, 0.2, 0.5, 0.7};
  // With the factors exchanged, the cross product terms would change sign, so these sums fix the
  // order as pose times correction. Here they give (0.24, 0.68, 0.39, 0.47).
  const double x = p[3] * q[0] + p[0] * q[3] + p[1] * q[2] - p[2] * q[1];
  const double y = p[3] * q[1] - p[0] * q[2] + p[1] * q[3] + p[2] * q[0];
  const double z = p[3] * q[2] + p[0] * q[1] - p[1] * q[0] + p[2] * q[3];
  const double w = p[3] * q[3] - p[0] * q[0] - p[1] * q[1] - p[2] * q[2];
  // The inputs have squared lengths 0.95 and 0.94, so the product has 0.893 and not 1. Dividing by
  // n states that the combined orientation must come back normalised.
  const double n = std::sqrt(x * x + y * y + z * z + w * w);

  Pose pose;
  pose.position = Eigen::Vector3d(0.1, -0.2, 1.5);
  pose.orientation = PoseEstimator::fromXYZW(p);  // deliberately not unit
  Pose correction;
  correction.orientation = PoseEstimator::fromXYZW(q);
  PoseEstimator::combineCorrection(pose, correction);
  double out[4];
  PoseEstimator::toXYZW(pose.orientation, out);
  EXPECT_NEAR(out[0], x / n, 1e-15);
  EXPECT_NEAR(out[1], y / n, 1e-15);
  EXPECT_NEAR(out[2], z / n, 1e-15);
  EXPECT_NEAR(out[3], w / n, 1e-15);
  EXPECT_EQ(pose.position, Eigen::Vector3d(0.1, -0.2, 1.5));  // zero translation

  // A translation is turned by the pose's own orientation, as when composing
  // two poses, not by the orientation the correction has just produced.
  const double r = std::sqrt(0.5);
  Pose turned;
  turned.position = Eigen::Vector3d(0.1, -0.2, 1.5);
  turned.orientation = PoseEstimator::quaternionXYZW(0, 0, r, r);  // quarter turn about z
  Pose shift;
  shift.position = Eigen::Vector3d(1, 0, 0);
  shift.orientation = PoseEstimator::quaternionXYZW(0, r, 0, r);  // quarter turn about y
  // The quarter turn about z takes the shift (1, 0, 0) to (0, 1, 0), hence y = -0.2 + 1 = 0.8.
  // With the combined orientation the shift would become (0, 0, -1) and the result (0.1, -0.2,
  // 0.5).
  PoseEstimator::combineCorrection(turned, shift);
  EXPECT_TRUE(turned.position.isApprox(Eigen::Vector3d(0.1, 0.8, 1.5), 1e-12)) << turned.position.transpose();
}

TEST(PoseEstimator, ShortestRotationFollowsQuatlibAtTheEdges) {
  struct Case {
    Eigen::Vector3d from, to;
    double x, y, z, w;  // expected, exactly up to rounding
  };
  // Sine and cosine of 45 degrees, the half angle of a quarter turn.
  const double h = std::sqrt(0.5);
  // Opposite directions have no unique shortest rotation, so these rows pin the axis that is
  // chosen. The signs count as well: q and -q are the same rotation, but the component checks tell
  // them apart.
  const Case cases[] = {
      {{0, 0, 2}, {0, 0, 1}, 0, 0, 0, 1},      // parallel, other length
      {{1e-12, 0, 1}, {0, 0, 1}, 0, 0, 0, 1},  // below 1e-10 rad
      {{1, 0, 0}, {0, 0, 1}, 0, -h, 0, h},     // quarter turn about x cross z = -y
      {{0, 0, -1}, {0, 0, 1}, 0, -1, 0, 0},    // upside down: half turn about (0, uz, -uy)
      {{0, 3, 0}, {0, -1, 0}, 0, 0, -1, 0},    // about (0, 0, -1)
      {{1, 0, 0}, {-1, 0, 0}, 0, 0, 1, 0},     // along x: about z
      {{0, 0, 0}, {0, 0, 1}, 0, 0, 0, 1},      // no direction
      {{kNaN, 0, 1}, {0, 0, 1}, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "from " << c.from.transpose() << " to " << c.to.transpose());
    const Eigen::Quaterniond r = PoseEstimator::shortestRotation(c.from, c.to);
    EXPECT_NEAR(r.x(), c.x, 1e-12);
    EXPECT_NEAR(r.y(), c.y, 1e-12);
    EXPECT_NEAR(r.z(), c.z, 1e-12);
    EXPECT_NEAR(r.w(), c.w, 1e-12);
    // Rows with a zero or NaN vector have no direction to turn; for them the identity is the whole
    // expectation.
    if (c.from.allFinite() && c.from.norm() > 0) {
      EXPECT_TRUE((r * c.from.normalized()).isApprox(c.to.normalized(), 1e-12));
    }
  }
}

TEST(PoseEstimator, ShortestRotationGeneralAndNearOppositeDirections) {
  const Eigen::Vector3d to(0, 0, 1);
  // The third vector is only 1e-7 rad away from pointing straight down. Its cross product with
  // `to` is tiny but still gives the axis, so the special case for exact opposites must not
  // swallow it.
  for (const Eigen::Vector3d& from : {Eigen::Vector3d(0.3, -0.2, 0.9), Eigen::Vector3d(-0.7, 0.1, -0.2),
                                      Eigen::Vector3d(1e-7, 0, -1), Eigen::Vector3d(0.2, 0.5, -1e-9)}) {
    const Eigen::Quaterniond r = PoseEstimator::shortestRotation(from, to);
    EXPECT_NEAR(r.norm(), 1.0, 1e-12);
    EXPECT_TRUE((r * from.normalized()).isApprox(to, 1e-9)) << from.transpose();
    // Shortest: the axis is perpendicular to both vectors.
    EXPECT_NEAR(r.vec().dot(to), 0.0, 1e-9);
    EXPECT_NEAR(r.vec().dot(from.normalized()), 0.0, 1e-9);
  }
}

TEST(PoseEstimator, GravityCorrectionTurnsTheAverageUp) {
  const Eigen::Vector3d r1(0.1, 0.0, 1.0), r2(0.2, -0.1, 0.95), r3(0.0, 0.3, 0.9);
  Eigen::Quaterniond rotation = Eigen::Quaterniond::Identity();
  ASSERT_TRUE(PoseEstimator::gravityCorrection(r3, r2, r1, rotation));
  // The sum points the same way as the average, so dividing by three is not needed here.
  EXPECT_TRUE((rotation * (r1 + r2 + r3).normalized()).isApprox(Eigen::Vector3d::UnitZ(), 1e-12));

  const Eigen::Vector3d up(0, 0, 1);
  // `rotation` still holds the previous correction, so the exact identity shows that it is
  // replaced and not combined with the old one.
  ASSERT_TRUE(PoseEstimator::gravityCorrection(up, up, up, rotation));
  EXPECT_EQ(rotation.coeffs(), Eigen::Quaterniond::Identity().coeffs());

  ASSERT_TRUE(PoseEstimator::gravityCorrection(-up, -up, -up, rotation));
  // Any half turn about a horizontal axis would do here, so the effect is checked and not the
  // components.
  EXPECT_TRUE((rotation * -up).isApprox(up, 1e-12));
}

TEST(PoseEstimator, GravityCorrectionKeptWithoutADirection) {
  // Not the identity, so a function that reset the rotation instead of keeping it would be
  // noticed.
  const Eigen::Quaterniond kept = PoseEstimator::quaternionXYZW(0.6, 0, 0, 0.8);
  const Eigen::Vector3d r(0.2, 0.3, 0.9);
  // The last row has finite readings only, but their sum, 3e308, is beyond the largest double,
  // about 1.8e308. Checking each reading on its own would not catch it.
  const Eigen::Vector3d cases[][3] = {
      {r, -r, Eigen::Vector3d::Zero()},  // cancel out
      {r, r, Eigen::Vector3d(kNaN, 0, 1)},
      {r, Eigen::Vector3d(0, kInf, 0), r},
      {Eigen::Vector3d(1e308, 0, 0), Eigen::Vector3d(1e308, 0, 0), Eigen::Vector3d(1e308, 0, 0)},
  };
  for (const auto& c : cases) {
    Eigen::Quaterniond rotation = kept;
    EXPECT_FALSE(PoseEstimator::gravityCorrection(c[0], c[1], c[2], rotation));
    EXPECT_EQ(rotation.coeffs(), kept.coeffs());
  }
}

TEST(PoseEstimator, SpotAcceptanceAndShortReports) {
  // Spot i takes three channels from 4 + 3 * i: x, y and size. Spot 0 is (412, 384, 3), spot 1 has
  // x = 0, spot 2 is all -1 and spot 3 has a NaN size.
  double channels[16] = {0.9, 0, 0, 1, 412, 384, 3, 0, 384, 3, -1, -1, -1, 700, 400, kNaN};
  // `count` is what the report claims and `capacity` what the buffer holds; the smaller one
  // decides. Spot 0 ends at channel 6, so 7 channels suffice and 6 do not, whichever of the two is
  // the limit.
  struct Case {
    int count, capacity, index;
    bool accepted;
  };
  const Case cases[] = {
      {16, 16, 0, true},  {16, 16, 1, false},  // x of 0
      {16, 16, 2, false},                      // -1: unseen
      {16, 16, 3, false},                      // NaN size
      {6, 16, 0, false},  {7, 16, 0, true},    // too short / just long enough
      {96, 7, 0, true},   {96, 6, 0, false},   // never beyond the buffer
      {-5, 16, 0, false}, {16, 16, 4, false}, {16, 16, -1, false},
  };
  for (const Case& c : cases) {
    // -7 appears nowhere in the channels, so finding it afterwards means that a refused spot did
    // not write x.
    double x = -7, y = -7, size = -7;
    EXPECT_EQ(PoseEstimator::readSpot(channels, c.count, c.capacity, c.index, x, y, size), c.accepted)
        << "count " << c.count << " capacity " << c.capacity << " spot " << c.index;
    if (c.accepted) {
      EXPECT_EQ(x, 412);
      EXPECT_EQ(y, 384);
      EXPECT_EQ(size, 3);
    } else {
      EXPECT_EQ(x, -7);
    }
  }
  // Zero is refused as well as negative and non-finite values: each of the three must be strictly
  // positive.
  const double values[][3] = {{1, 1, 0}, {0, 1, 1}, {1, 0, 1}, {kInf, 1, 1}, {1, -kInf, 1}, {kNaN, 1, 1}, {-1, -1, -1}};
  for (const auto& v : values) EXPECT_FALSE(PoseEstimator::spotAccepted(v[0], v[1], v[2]));
  EXPECT_TRUE(PoseEstimator::spotAccepted(0.5, 767, 1));
}

TEST(PoseEstimator, AccelerometerReading) {
  const double channels[4] = {0.5, 0.1, -0.2, 0.95};
  // The reading sits in channels 1 to 3, so four channels are needed; both limits are tried one
  // short. The 9s show that a refusal leaves `g` alone.
  Eigen::Vector3d g(9, 9, 9);
  EXPECT_FALSE(PoseEstimator::readAccelerometer(channels, 3, 4, g));
  EXPECT_FALSE(PoseEstimator::readAccelerometer(channels, 4, 3, g));
  EXPECT_EQ(g, Eigen::Vector3d(9, 9, 9));
  EXPECT_TRUE(PoseEstimator::readAccelerometer(channels, 4, 4, g));
  EXPECT_EQ(g, Eigen::Vector3d(0.1, -0.2, 0.95));
  const double bad[4] = {0, 0.1, kNaN, 1};
  EXPECT_FALSE(PoseEstimator::readAccelerometer(bad, 4, 4, g));
  // After the NaN the earlier reading is still there in full, although the first component of the
  // bad one was valid.
  EXPECT_EQ(g, Eigen::Vector3d(0.1, -0.2, 0.95));

  EXPECT_TRUE(PoseEstimator::isNoReading(Eigen::Vector3d(0, 1, 0)));
  EXPECT_FALSE(PoseEstimator::isNoReading(Eigen::Vector3d(0, 0, 1)));
  // "No reading" is an exact match with (0, 1, 0), without tolerance. Doubles just above 1 are
  // about 2.2e-16 apart, so adding 4e-16 really gives another number, where 1e-16 would round back
  // to 1.
  EXPECT_FALSE(PoseEstimator::isNoReading(Eigen::Vector3d(0, 1 + 1e-16 * 4, 0)));
}

TEST(PoseEstimator, OrderSwappedPastAQuarterTurn) {
  // 1.5 and 1.6 lie on either side of a quarter turn, 1.5708. The up direction (0, 1, 0) turned by
  // theta has y = cos(theta), which is 0.071 at 1.5 and -0.029 at 1.6; below zero the order counts
  // as swapped.
  const double angles[] = {0.0, 1.5, -1.5, 1.6, -1.6, kPi};
  const bool swapped[] = {false, false, false, true, true, true};
  for (int i = 0; i < 6; ++i) {
    const double t = angles[i];
    EXPECT_EQ(PoseEstimator::orderSwapped(PoseEstimator::quaternionXYZW(0, 0, std::sin(t / 2), std::cos(t / 2))),
              swapped[i])
        << "theta " << t;
  }
  // A NaN orientation gives no decision and leaves the spots in the order they came.
  EXPECT_FALSE(PoseEstimator::orderSwapped(PoseEstimator::quaternionXYZW(kNaN, 0, 0, 1)));
}

}  // namespace
