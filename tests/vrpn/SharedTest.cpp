// The public helpers of vrpn_Shared.h: the test clock, time arithmetic,
// network-order buffers and the version texts. No sockets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vrpn_Shared.h"

namespace {

timeval g_fake{1000, 250};
void fakeClock(timeval* now) { *now = g_fake; }

TEST(VrpnShared, TestClockSeam) {
  vrpn_setClockForTesting(fakeClock);
  timeval t{};
  vrpn_gettimeofday(&t);
  EXPECT_EQ(1000, t.tv_sec);
  EXPECT_EQ(250, t.tv_usec);
  g_fake.tv_sec = 5000;
  vrpn_gettimeofday(&t, NULL);
  EXPECT_EQ(5000, t.tv_sec);
  vrpn_setClockForTesting(nullptr);
  vrpn_gettimeofday(&t);
  EXPECT_GT(t.tv_sec, 1600000000);  // the real clock again
}

TEST(VrpnShared, TimevalArithmetic) {
  timeval a{2, 900000}, b{1, 200000};
  timeval s = vrpn_TimevalSum(a, b);
  EXPECT_EQ(4, s.tv_sec);
  EXPECT_EQ(100000, s.tv_usec);
  timeval d = vrpn_TimevalDiff(b, a);  // -1.7 s
  EXPECT_EQ(-1, d.tv_sec);
  EXPECT_EQ(-700000, d.tv_usec);
  timeval n = vrpn_TimevalNormalize(timeval{1, 2500000});
  EXPECT_EQ(3, n.tv_sec);
  EXPECT_EQ(500000, n.tv_usec);
  EXPECT_EQ(1700000ul, vrpn_TimevalDuration(a, b));
  EXPECT_EQ(0ul, vrpn_TimevalDuration(b, a));
  EXPECT_DOUBLE_EQ(1.7, vrpn_TimevalDurationSeconds(a, b));
  EXPECT_DOUBLE_EQ(2900.0, vrpn_TimevalMsecs(a));
}

// Scaling carries microseconds into seconds and keeps both fields of a
// negative time negative; the comparisons take seconds first.
TEST(VrpnShared, TimevalScaleGreaterEqual) {
  const struct {
    timeval tv;
    double scale;
    timeval want;
  } scaled[] = {
      {{1, 500000}, 2, {3, 0}},                                 // carry
      {{0, 750000}, 2, {1, 500000}},                            // carry into a second
      {{3, 0}, 0.5, {1, 500000}},                               // borrow from a second
      {{1, 500000}, -1, {-1, -500000}},                         // negative
      {{-1, -500000}, 2, {-3, 0}},                              // negative carry
      {{0, 333333}, 3, {0, 999999}},    {{0, 3}, 0.5, {0, 2}},  // half a microsecond rounds away from zero
      {{123, 456}, 0, {0, 0}},          {{2, 0}, 1.25, {2, 500000}},
  };
  for (const auto& c : scaled) {
    const timeval got = vrpn_TimevalScale(c.tv, c.scale);
    EXPECT_EQ(c.want.tv_sec, got.tv_sec) << c.tv.tv_sec << "." << c.tv.tv_usec << " * " << c.scale;
    EXPECT_EQ(c.want.tv_usec, got.tv_usec) << c.tv.tv_sec << "." << c.tv.tv_usec << " * " << c.scale;
  }

  const struct {
    timeval a, b;
    bool greater, equal;
  } compared[] = {
      {{1, 0}, {0, 999999}, true, false},
      {{0, 999999}, {1, 0}, false, false},
      {{2, 5}, {2, 4}, true, false},
      {{2, 5}, {2, 5}, false, true},
      {{-1, -400000}, {-1, -500000}, true, false},  // -1.4 s is later than -1.5 s
      {{-2, 0}, {-1, -999999}, false, false},
      {{0, 0}, {0, 0}, false, true},
  };
  for (const auto& c : compared) {
    EXPECT_EQ(c.greater, vrpn_TimevalGreater(c.a, c.b))
        << c.a.tv_sec << "." << c.a.tv_usec << " > " << c.b.tv_sec << "." << c.b.tv_usec;
    EXPECT_EQ(c.equal, vrpn_TimevalEqual(c.a, c.b))
        << c.a.tv_sec << "." << c.a.tv_usec << " == " << c.b.tv_sec << "." << c.b.tv_usec;
    EXPECT_EQ(c.equal, vrpn_TimevalEqual(c.b, c.a));
    if (c.greater) {
      EXPECT_FALSE(vrpn_TimevalGreater(c.b, c.a));
    }
  }
}

TEST(VrpnShared, NetworkOrderBuffers) {
  char buf[16];
  char* p = buf;
  vrpn_int32 room = 12;
  EXPECT_EQ(0, vrpn_buffer(&p, &room, static_cast<vrpn_int32>(-2)));
  EXPECT_EQ(0, vrpn_buffer(&p, &room, 2.5));
  EXPECT_EQ(0, room);
  EXPECT_EQ(-1, vrpn_buffer(&p, &room, static_cast<vrpn_uint8>(1)));  // full: nothing written
  EXPECT_EQ(std::string("\xff\xff\xff\xfe\x40\x04\0\0\0\0\0\0", 12), std::string(buf, 12));
  const char* q = buf;
  vrpn_int32 i = 0;
  vrpn_unbuffer(&q, &i);
  EXPECT_EQ(-2, i);
  EXPECT_EQ(2.5, vrpn_unbuffer<vrpn_float64>(q));
  EXPECT_EQ(2.5, vrpn_ntohd(vrpn_htond(2.5)));

  // Strings: within the room only; a negative room (a caller's arithmetic
  // gone wrong) is no room at all.
  char text[8] = {0};
  for (vrpn_int32 bad : {-1, -100, 3}) {
    char* t = text;
    vrpn_int32 left = bad;
    EXPECT_EQ(-1, vrpn_buffer(&t, &left, "abcd", -1)) << bad;
    EXPECT_EQ(-1, vrpn_buffer(&t, &left, "abcd", 4)) << bad;
    EXPECT_EQ(text, t) << bad;
    EXPECT_EQ(bad, left);
  }
  char* t = text;
  vrpn_int32 left = 5;
  EXPECT_EQ(0, vrpn_buffer(&t, &left, "abcd", -1));
  EXPECT_EQ(0, left);
  EXPECT_STREQ("abcd", text);
}

TEST(VrpnShared, VersionTexts) {
  // The cookie's 16 characters, and the version the About tab shows after them.
  EXPECT_STREQ("vrpn: ver. 07.29", vrpn_MAGIC);
  EXPECT_STREQ("07.29 (Nodvane VRPN-compatible layer)", vrpn_version_string());
}

}  // namespace
