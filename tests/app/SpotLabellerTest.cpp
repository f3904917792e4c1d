// Which model point each spot slot shows (app/SpotLabeller.h): the model's
// points placed by a head-frame pose and projected by the camera model are
// matched to the spots whatever their slots, a stray source and a hidden LED
// leave their slots and points unmatched, and nothing matches without a
// rigid model or a usable pose.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "app/SpotLabeller.h"
#include "tracking/SpotCamera.h"

namespace {

PointModel model(const char* text) {
  PointModel m;
  std::string error;
  EXPECT_TRUE(PointModel::parse(text, m, error)) << error;
  return m;
}

struct HeadPose {
  std::array<double, 3> position;
  std::array<double, 4> orientation;  // x, y, z, w
};

// A head at `position` (head frame, metres), turned by yaw, pitch and roll
// in degrees about the vertical, the left-right and the front-back axis.
HeadPose headPose(std::array<double, 3> position, double yaw, double pitch, double roll) {
  const double k = M_PI / 180.0;
  const Eigen::Quaterniond q(Eigen::AngleAxisd(yaw * k, Eigen::Vector3d::UnitY()) *
                             Eigen::AngleAxisd(pitch * k, Eigen::Vector3d::UnitX()) *
                             Eigen::AngleAxisd(roll * k, Eigen::Vector3d::UnitZ()));
  return {position, {q.x(), q.y(), q.z(), q.w()}};
}

// Where point i of `m` shows on the grid for `pose`.
TrackingControl::CameraSpot spotOf(const PointModel& m, int i, const HeadPose& pose, double du = 0, double dv = 0) {
  const Eigen::Quaterniond q(pose.orientation[3], pose.orientation[0], pose.orientation[1], pose.orientation[2]);
  const PointModel::Point& p = m.point(i);
  const Eigen::Vector3d at = Eigen::Vector3d(pose.position[0], pose.position[1], pose.position[2]) +
                             q * Eigen::Vector3d(p[0], p[1], p[2]);
  TrackingControl::CameraSpot s;
  EXPECT_TRUE(SpotCamera::project(at, s.x, s.y));
  s.x += du;
  s.y += dv;
  s.size = 3;
  return s;
}

TrackingControl::CameraSpot at(double x, double y) {
  TrackingControl::CameraSpot s;
  s.x = x;
  s.y = y;
  s.size = 2;
  return s;
}

const TrackingControl::CameraSpot none;

TEST(SpotLabeller, EachSpotGetsItsPointWhateverItsSlot) {
  const PointModel cap = model("cap:70,40,100");
  const PointModel clip = model("clip:40,30,50,70+pivot:-80,0,90");
  const PointModel four = model("points:70,0,0;-70,0,0;0,40,-100;0,-60,-20");
  const HeadPose turned = headPose({0.05, -0.02, 0.8}, 25, -15, 20);
  struct Case {
    const char* name;
    const PointModel& model;
    HeadPose pose;
    SpotLabeller::Spots spots;
    SpotLabeller::Slots want;
  };
  const Case cases[] = {
      {"cap, in point order",
       cap,
       turned,
       {spotOf(cap, 0, turned), spotOf(cap, 1, turned), spotOf(cap, 2, turned), none},
       {0, 1, 2, -1}},
      {"cap, slots shuffled, one left empty",
       cap,
       turned,
       {spotOf(cap, 2, turned), none, spotOf(cap, 0, turned), spotOf(cap, 1, turned)},
       {2, -1, 0, 1}},
      {"cap, a few grid units off where the pose puts them",
       cap,
       turned,
       {spotOf(cap, 1, turned, 6, -4), spotOf(cap, 2, turned, -5, 5), spotOf(cap, 0, turned, 3, 8), none},
       {1, 2, 0, -1}},
      {"cap, the peak hidden",
       cap,
       turned,
       {spotOf(cap, 1, turned), none, spotOf(cap, 0, turned), none},
       {1, -1, 0, -1}},
      {"cap, a stray source far from every point",
       cap,
       turned,
       {spotOf(cap, 0, turned), at(100, 700), spotOf(cap, 2, turned), spotOf(cap, 1, turned)},
       {0, -1, 2, 1}},
      {"clip with a pivot, at the side of the head",
       clip,
       headPose({0.0, 0.05, 1.2}, -30, 10, 0),
       {spotOf(clip, 2, headPose({0.0, 0.05, 1.2}, -30, 10, 0)),
        spotOf(clip, 0, headPose({0.0, 0.05, 1.2}, -30, 10, 0)),
        spotOf(clip, 1, headPose({0.0, 0.05, 1.2}, -30, 10, 0)), none},
       {2, 0, 1, -1}},
      {"four points",
       four,
       turned,
       {spotOf(four, 3, turned), spotOf(four, 1, turned), spotOf(four, 0, turned), spotOf(four, 2, turned)},
       {3, 1, 0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SpotLabeller::match(c.model, c.spots, c.pose.position, c.pose.orientation), c.want);
  }
}

TEST(SpotLabeller, OnlyTheNearestSpotWithinTheRadiusGetsAPoint) {
  const PointModel cap = model("cap:70,40,100");
  const HeadPose facing = headPose({0, 0, 1}, 0, 0, 0);
  const TrackingControl::CameraSpot right = spotOf(cap, 0, facing);
  const double r = TrackingControl::spotMatchRadius;
  // Just inside and just outside the radius.
  EXPECT_EQ(SpotLabeller::match(cap, {at(right.x + r - 0.1, right.y), none, none, none}, facing.position,
                                facing.orientation),
            (SpotLabeller::Slots{0, -1, -1, -1}));
  EXPECT_EQ(SpotLabeller::match(cap, {at(right.x, right.y + r + 0.1), none, none, none}, facing.position,
                                facing.orientation),
            (SpotLabeller::Slots{-1, -1, -1, -1}));
  // Two spots near one point: the nearer one is it, the other none, even
  // when it comes first.
  EXPECT_EQ(SpotLabeller::match(cap, {at(right.x + 12, right.y), at(right.x - 3, right.y + 2), none, none},
                                facing.position, facing.orientation),
            (SpotLabeller::Slots{-1, 0, -1, -1}));
}

TEST(SpotLabeller, NothingMatchesWithoutARigidModelOrAUsablePose) {
  const PointModel cap = model("cap:70,40,100");
  const HeadPose facing = headPose({0, 0, 1}, 0, 0, 0);
  const SpotLabeller::Spots spots = {spotOf(cap, 0, facing), spotOf(cap, 1, facing), spotOf(cap, 2, facing), none};
  const SpotLabeller::Slots unmatched = {-1, -1, -1, -1};
  EXPECT_EQ(SpotLabeller::match(PointModel(), spots, facing.position, facing.orientation), unmatched);
  const double nan = std::nan("");
  EXPECT_EQ(SpotLabeller::match(cap, spots, {nan, 0, 1}, facing.orientation), unmatched);
  EXPECT_EQ(SpotLabeller::match(cap, spots, facing.position, {0, 0, nan, 1}), unmatched);
  EXPECT_EQ(SpotLabeller::match(cap, spots, facing.position, {0, 0, 0, 0}), unmatched);
  // Behind the camera: no point shows, whatever the spots.
  EXPECT_EQ(SpotLabeller::match(cap, spots, {0, 0, -1}, facing.orientation), unmatched);
  // Spots that are no spots (an empty slot, NaN) take no point.
  EXPECT_EQ(SpotLabeller::match(cap, {none, at(nan, spots[1].y), none, none}, facing.position, facing.orientation),
            unmatched);
}

}  // namespace
