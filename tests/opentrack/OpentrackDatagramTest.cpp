// opentrack's datagram: the bytes for known poses, on our axes (OpentrackAxes)
// and in the documented layout (six little-endian doubles: x, y, z cm, yaw,
// pitch, roll degrees).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "opentrack/OpentrackAxes.h"
#include "opentrack/OpentrackDatagram.h"
#include "tracking/PoseEstimator.h"

namespace {

std::string hex(const OpentrackDatagram::Bytes& bytes) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0 && i % 8 == 0) out += ' ';
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

struct PoseCase {
  double position[3];  // metres, camera frame
  double qz, qw;       // a roll about the viewing axis
  const char* bytes;   // eight bytes per double, lowest first
};

TEST(OpentrackDatagram, BytesForKnownPoses) {
  const double h = std::sqrt(0.5);
  const PoseCase cases[] = {
      // 25 cm right, 50 cm up, 1 m from the camera, level:
      // x 25, y 50, z 100, yaw 0, pitch 0, roll 0.
      {{0.25, -0.5, 1.0},
       0,
       1,
       "0000000000003940 0000000000004940 0000000000005940 0000000000000000 0000000000000000 0000000000000000"},
      // 1.5 cm left, 1 mm up, 62.5 cm away, rolled 90 degrees left: roll -90.
      {{-0.015, -0.001, 0.625},
       -h,
       h,
       "000000000000f8bf 9a9999999999b93f 0000000000404f40 0000000000000000 0000000000000000 00000000008056c0"},
      // On the axis, rolled 90 degrees right: x and y a plain 0 (no negative
      // zero), roll 90.
      {{0, 0, 1},
       h,
       h,
       "0000000000000000 0000000000000000 0000000000005940 0000000000000000 0000000000000000 0000000000805640"},
      // Half a turn either way is 180; the quaternion's other sign for no
      // roll is 0, not 360.
      {{0, 0, 1},
       1,
       0,
       "0000000000000000 0000000000000000 0000000000005940 0000000000000000 0000000000000000 0000000000806640"},
      {{0, 0, 1},
       -1,
       0,
       "0000000000000000 0000000000000000 0000000000005940 0000000000000000 0000000000000000 0000000000806640"},
      {{0.1, 0.2, 1.5},
       0,
       -1,
       "0000000000002440 00000000000034c0 0000000000c06240 0000000000000000 0000000000000000 0000000000000000"},
  };
  for (const PoseCase& c : cases) {
    Pose pose;
    pose.position = Eigen::Vector3d(c.position[0], c.position[1], c.position[2]);
    pose.orientation = PoseEstimator::quaternionXYZW(0, 0, c.qz, c.qw);
    EXPECT_EQ(hex(OpentrackAxes::fromPose(pose).encode()), c.bytes)
        << "pose " << pose.position.transpose() << " q z " << c.qz << " w " << c.qw;
  }
}

TEST(OpentrackDatagram, FieldsInOrderAndDecodeOfExactlyFortyEightBytes) {
  OpentrackDatagram d;
  d.x = 1;
  d.y = 2;
  d.z = 3;
  d.yaw = 4;
  d.pitch = 5;
  d.roll = 6;
  const OpentrackDatagram::Bytes bytes = d.encode();
  EXPECT_EQ(hex(bytes),
            "000000000000f03f 0000000000000040 0000000000000840 0000000000001040 0000000000001440 0000000000001840");
  const auto back = OpentrackDatagram::decode(bytes.data(), bytes.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->x, 1);
  EXPECT_EQ(back->y, 2);
  EXPECT_EQ(back->z, 3);
  EXPECT_EQ(back->yaw, 4);
  EXPECT_EQ(back->pitch, 5);
  EXPECT_EQ(back->roll, 6);
  EXPECT_FALSE(OpentrackDatagram::decode(bytes.data(), 47));
  unsigned char longer[49] = {};
  EXPECT_FALSE(OpentrackDatagram::decode(longer, sizeof longer));
  EXPECT_FALSE(OpentrackDatagram::decode(nullptr, 48));
}

}  // namespace
