// The cwiid backend's translation of cwiid messages into channels, on
// synthetic message arrays such as cwiid_get_mesg hands out.
#include <gtest/gtest.h>

#include <cwiid.h>

#include <vector>

#include "wiimote/CwiidBackend.h"

namespace {

// Feeds hand-built cwiid message arrays to CwiidBackend::translate() and checks the samples and
// flags that come back. The fixture's run() passes the same cal, state and out each time: state
// carries channel values from one array to the next, and out collects the samples. A test that
// calls run() repeatedly therefore depends on the order of its calls. The sensitivity blocks are
// checked separately, without the fixture.
union cwiid_mesg irMesg(std::initializer_list<struct cwiid_ir_src> srcs) {
  union cwiid_mesg m {};
  m.ir_mesg.type = CWIID_MESG_IR;
  int i = 0;
  // Callers pass at most four sources, the size of src; entries not given stay zero and so count
  // as not valid.
  for (const auto& s : srcs) m.ir_mesg.src[i++] = s;
  return m;
}

struct CwiidTranslator : ::testing::Test {
  CwiidBackend::Calibration cal;
  WiiMoteSample state;
  std::vector<WiiMoteSample> out;
  // The nanoseconds are cut, not rounded, to microseconds: 123456789 becomes 123456.
  struct timespec when {
    1766370001, 123456789
  };

  CwiidBackend::Translation run(std::vector<union cwiid_mesg> mesgs) {
    return CwiidBackend::translate(mesgs.data(), static_cast<int>(mesgs.size()), when, cal, state, out);
  }
};

TEST_F(CwiidTranslator, DataReportBecomesOneSampleWithMirroredXGAndButtons) {
  // Raw readings at 0 g and 1 g for each axis, 26, 26 and 27 counts apart. The readings below sit
  // 0, 13 and 27 counts above zero, giving 0, 0.5 and 1 g.
  cal.zero[0] = 0x80;
  cal.zero[1] = 0x7E;
  cal.zero[2] = 0x81;
  cal.one[0] = 0x9A;
  cal.one[1] = 0x98;
  cal.one[2] = 0x9C;
  union cwiid_mesg btn {
  }, acc{};
  btn.btn_mesg.type = CWIID_MESG_BTN;
  btn.btn_mesg.buttons = CWIID_BTN_A | CWIID_BTN_HOME;
  acc.acc_mesg.type = CWIID_MESG_ACC;
  acc.acc_mesg.acc[0] = 0x80;
  acc.acc_mesg.acc[1] = 0x7E + 13;
  acc.acc_mesg.acc[2] = 0x81 + 27;
  const union cwiid_mesg ir = irMesg({{1, {600, 380}, 3}, {0, {0, 0}, 0}, {1, {0, 767}, 15}, {0, {1023, 1023}, -1}});

  const CwiidBackend::Translation t = run({btn, acc, ir});
  EXPECT_FALSE(t.disconnected);
  EXPECT_FALSE(t.statusReport);
  ASSERT_EQ(out.size(), 1u);
  const WiiMoteSample& s = out[0];
  EXPECT_EQ(s.time.tv_sec, 1766370001);
  EXPECT_EQ(s.time.tv_usec, 123456);
  EXPECT_EQ(s.buttons, CWIID_BTN_A | CWIID_BTN_HOME);
  EXPECT_DOUBLE_EQ(s.channel[1], 0.0);
  EXPECT_DOUBLE_EQ(s.channel[2], 0.5);
  EXPECT_DOUBLE_EQ(s.channel[3], 1.0);
  // x is mirrored as 1023 - x, so 600 becomes 423 and 0 becomes 1023. A source that is not valid
  // gives -1 in all three of its channels and keeps its place.
  const double spots[12] = {1023 - 600, 380, 3, -1, -1, -1, 1023, 767, 15, -1, -1, -1};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(s.channel[4 + i], spots[i]) << "channel " << 4 + i;
  EXPECT_EQ(s.channel[0], 0) << "no status report yet";
}

TEST_F(CwiidTranslator, StatusGivesBatteryFractionAndKeepsTheOtherChannels) {
  // Leaves a spot in state: x = 100 is stored as 1023 - 100 = 923, which the status messages must
  // not disturb.
  run({irMesg({{1, {100, 200}, 2}})});
  union cwiid_mesg st {};
  st.status_mesg.type = CWIID_MESG_STATUS;
  // The fraction is raw / 0xD0, held at 1: 104 / 208 = 0.5, while 255 / 208 would be above 1.
  const struct {
    uint8_t raw;
    double fraction;
  } levels[] = {{0xD0, 1.0}, {0x68, 0.5}, {0, 0.0}, {0xFF, 1.0}};
  for (const auto& l : levels) {
    // Samples are appended to out, so the check for exactly one needs it emptied each time.
    out.clear();
    st.status_mesg.battery = l.raw;
    const CwiidBackend::Translation t = run({st});
    EXPECT_TRUE(t.statusReport);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_DOUBLE_EQ(out[0].channel[0], l.fraction) << int(l.raw);
    EXPECT_EQ(out[0].channel[4], 923) << "the spot stays as the last IR message left it";
  }
}

TEST_F(CwiidTranslator, ErrorMeansDisconnectedAndNonDataMessagesGiveNoSample) {
  union cwiid_mesg err {
  }, nunchuk{};
  err.error_mesg.type = CWIID_MESG_ERROR;
  err.error_mesg.error = CWIID_ERROR_DISCONNECT;
  nunchuk.nunchuk_mesg.type = CWIID_MESG_NUNCHUK;
  EXPECT_TRUE(run({err}).disconnected);
  EXPECT_FALSE(run({nunchuk}).disconnected);
  EXPECT_TRUE(out.empty());
  // A null array counts as no messages, even with a count of 3.
  EXPECT_FALSE(CwiidBackend::translate(nullptr, 3, when, cal, state, out).disconnected);
  EXPECT_TRUE(out.empty());
}

TEST_F(CwiidTranslator, UnusableCalibrationFallsBackToTheTypicalOne) {
  // Equal readings for 0 g and 1 g would mean dividing by zero. The fallback takes 0x80 as zero
  // and 26 counts as 1 g on this axis.
  cal.zero[0] = cal.one[0] = 0x80;
  union cwiid_mesg acc {};
  acc.acc_mesg.type = CWIID_MESG_ACC;
  acc.acc_mesg.acc[0] = 0x80 + 26;
  run({acc});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_DOUBLE_EQ(out[0].channel[1], 1.0);
}

// Levels outside 1 to 5 take the nearest end: 0 gives level 1 and 9 gives level 5.
TEST(CwiidSensitivity, BlocksAreTheWiisFiveLevelsClamped) {
  const uint8_t level1[9] = {0x02, 0x00, 0x00, 0x71, 0x01, 0x00, 0x64, 0x00, 0xFE};
  const uint8_t level5[9] = {0x07, 0x00, 0x00, 0x71, 0x01, 0x00, 0x72, 0x00, 0x20};
  const uint8_t level3b[2] = {0x63, 0x03};
  EXPECT_EQ(0, memcmp(CwiidBackend::sensitivityBlock1(1), level1, 9));
  EXPECT_EQ(0, memcmp(CwiidBackend::sensitivityBlock1(0), level1, 9));
  EXPECT_EQ(0, memcmp(CwiidBackend::sensitivityBlock1(5), level5, 9));
  EXPECT_EQ(0, memcmp(CwiidBackend::sensitivityBlock1(9), level5, 9));
  EXPECT_EQ(0, memcmp(CwiidBackend::sensitivityBlock2(3), level3b, 2));
}

}  // namespace
