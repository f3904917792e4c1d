// The replay backend on the small recordings in tests/data/wiimote/.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

#include "wiimote/ReplayBackend.h"
#include "wiimote/SimBackend.h"

namespace {

const std::string kSmall = std::string(NODVANE_TEST_DATA) + "/wiimote/small.csv";
const std::string kMalformed = std::string(NODVANE_TEST_DATA) + "/wiimote/malformed.csv";

// Every test here replays at Speed::Fast. The default arguments stop at the end and keep the
// recorded stamps, so a test names just what it changes.
ReplayBackend::Options fast(const std::string& path, ReplayBackend::AtEnd atEnd = ReplayBackend::AtEnd::Stop,
                            ReplayBackend::Stamps stamps = ReplayBackend::Stamps::Recorded) {
  ReplayBackend::Options o;
  o.path = path;
  o.speed = ReplayBackend::Speed::Fast;
  o.atEnd = atEnd;
  o.stamps = stamps;
  return o;
}

// Polls until the backend reports the remote gone or `limit` polls passed.
bool pollAll(ReplayBackend& r, WiiMoteStop& stop, std::vector<WiiMoteSample>& out, int limit = 20) {
  // poll appends to out, so samples of several calls gather in one vector. A true result means
  // that the limit was used up with the remote still connected, not that the recording has more to
  // give.
  for (int i = 0; i < limit; ++i)
    if (!r.poll(out, stop)) return false;
  return true;
}

// The cast comes before the multiplication so that the product is formed in 64 bits. 1766370001 s
// and 120034 us give 1766370001120034, far beyond 32 bits.
long long micros(const struct timeval& t) { return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec; }

TEST(ReplayBackend, ReproducesEveryLineWithItsStampAndFollowsTheConnectionEvents) {
  ReplayBackend replay(fast(kSmall));
  ASSERT_TRUE(replay.isOpen());
  WiiMoteStop stop;
  ASSERT_TRUE(replay.connect(stop));
  std::vector<WiiMoteSample> got;
  EXPECT_FALSE(pollAll(replay, stop, got)) << "the disconnected event ends the connection";
  ASSERT_EQ(got.size(), 3u) << "the repeated second line is replayed, not filtered";
  // Channels 4 to 15 are four groups of x, y and size, with -1 in a group without a spot. In the
  // third line the first group is lost while the second stays at 611, 378, 3, so spots must not
  // move up into a free group.
  const double first[16] = {0.875, 0.0384615, -0.0769231, 1, 412, 380, 3, 611, 377, 3, -1, -1, -1, -1, -1, -1};
  const double third[16] = {0.875, 0.0769231, -0.0769231, 0.961538, -1, -1, -1, 611, 378, 3, -1, -1, -1, -1, -1, -1};
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(got[0].channel[i], first[i]) << i;
    EXPECT_EQ(got[1].channel[i], first[i]) << i;
    EXPECT_EQ(got[2].channel[i], third[i]) << i;
  }
  EXPECT_EQ(micros(got[0].time), 1766370001120034LL);
  EXPECT_EQ(micros(got[2].time), 1766370001140100LL);
  // The device sends nothing for a sample equal to the one before. This flag lets the repeated
  // line still become a report of its own.
  for (const WiiMoteSample& s : got) EXPECT_TRUE(s.forceReport);

  // Reconnects at the connected event; the short line's missing channels are 0.
  ASSERT_TRUE(replay.connect(stop));
  // Cleared because poll appends; index 0 below is then the first sample of the second connection.
  got.clear();
  EXPECT_TRUE(pollAll(replay, stop, got)) << "at the end the remote stays connected";
  ASSERT_EQ(got.size(), 1u);
  const double last[8] = {0.5, 0, 0, 1, 700, 400, 2, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(got[0].channel[i], last[i]) << i;
  EXPECT_EQ(micros(got[0].time), 1766370002010000LL);
}

TEST(ReplayBackend, ReportsMalformedLinesByNumberOnceAndSkipsThem) {
  testing::internal::CaptureStderr();
  std::vector<WiiMoteSample> got;
  {
    // The inner scope destroys the backend before the captured text is read, so messages from its
    // constructor, polls and destructor are all in it.
    ReplayBackend replay(fast(kMalformed, ReplayBackend::AtEnd::Loop));
    WiiMoteStop stop;
    ASSERT_TRUE(replay.connect(stop));
    pollAll(replay, stop, got, 6);  // two passes and more
  }
  const std::string err = testing::internal::GetCapturedStderr();
  for (const char* line : {"line 3:", "line 4:", "line 6:", "line 8:"}) {
    EXPECT_NE(err.find(line), std::string::npos) << line << " in:\n" << err;
    // The first and the last occurrence being at the same place proves a single report, although
    // looping passes the bad lines again.
    EXPECT_EQ(err.find(line), err.rfind(line)) << line << " reported more than once";
  }
  EXPECT_EQ(err.find("line 5:"), std::string::npos);
  EXPECT_EQ(err.find("line 7:"), std::string::npos);
  EXPECT_NE(err.find("malformed.csv"), std::string::npos);
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(got[0].channel[4], 500);
  EXPECT_EQ(got[1].channel[4], 501);
  EXPECT_EQ(got[2].channel[4], 500) << "second pass";
}

TEST(ReplayBackend, LoopingContinuesTheStampsAfterTheEnd) {
  ReplayBackend replay(fast(kSmall, ReplayBackend::AtEnd::Loop));
  WiiMoteStop stop;
  std::vector<WiiMoteSample> got;
  // The disconnected event ends each pass early, so one connection is not enough. The first yields
  // 3 samples; the second yields the fourth and can run on into pass 2. The limit of 4 attempts
  // ends the test if no more samples come.
  for (int attempt = 0; attempt < 4 && got.size() < 5; ++attempt) {
    ASSERT_TRUE(replay.connect(stop));
    pollAll(replay, stop, got);
  }
  ASSERT_GE(got.size(), 5u);
  // Pass 2 starts 10 ms after pass 1 ended, keeping the recorded gaps.
  EXPECT_EQ(micros(got[4].time), 1766370002010000LL + 10000);
  // got[3] is the last sample of pass 1 and got[4] the first of pass 2, so this is the step across
  // the seam: 1766370002.010000 to 1766370002.020000.
  EXPECT_EQ(micros(got[4].time) - micros(got[3].time), 10000);
  EXPECT_EQ(got[4].channel[4], 412);
}

TEST(ReplayBackend, DisconnectAtTheEndGoesAwayForGood) {
  ReplayBackend replay(fast(kMalformed, ReplayBackend::AtEnd::Disconnect));
  WiiMoteStop stop;
  // Captured just to keep the reports on malformed lines out of the test's output; the text is
  // dropped.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(replay.connect(stop));
  std::vector<WiiMoteSample> got;
  EXPECT_FALSE(pollAll(replay, stop, got));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(got.size(), 2u);
  EXPECT_FALSE(replay.connect(stop));
}

TEST(ReplayBackend, StampsFromNowKeepTheRecordedGaps) {
  struct timeval before;
  // Taken before the backend exists, so it is a lower bound for any stamp that counts from now.
  gettimeofday(&before, nullptr);
  ReplayBackend replay(fast(kSmall, ReplayBackend::AtEnd::Stop, ReplayBackend::Stamps::Now));
  WiiMoteStop stop;
  ASSERT_TRUE(replay.connect(stop));
  std::vector<WiiMoteSample> got;
  pollAll(replay, stop, got);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_GE(micros(got[0].time), micros(before));
  EXPECT_EQ(micros(got[1].time) - micros(got[0].time), 10000);
  // The recorded stamps end in 130034 and 140100, and 140100 - 130034 = 10066. The uneven gap
  // would show a backend that stamps at a fixed 10 ms instead.
  EXPECT_EQ(micros(got[2].time) - micros(got[1].time), 10066);
}

TEST(ReplayBackend, MissingOrUnreadableFileSaysWhy) {
  // The second path is a directory, which Linux lets a program open for reading but not read. A
  // successful open is therefore not enough for isOpen.
  for (const std::string& path : {std::string("/nonexistent/recording.csv"), std::string(NODVANE_TEST_DATA)}) {
    ReplayBackend replay(fast(path));
    std::string why;
    EXPECT_FALSE(replay.isOpen(why)) << path;
    EXPECT_FALSE(why.empty()) << path;
    WiiMoteStop stop;
    EXPECT_FALSE(replay.connect(stop)) << path;
  }
}

TEST(ReplayBackend, ReadsBackWhatTheSimulatorRecordedTruthColumnsAside) {
  // The process id in the name keeps test processes that run at the same time from writing to the
  // same file.
  const std::string path = std::string(NODVANE_BINARY_DIR) + "/wiimote-sim-record-" + std::to_string(getpid()) + ".csv";
  std::vector<WiiMoteSample> recorded;
  {
    // The simulator lives in this inner scope so that it is destroyed, and done with the file,
    // before the replay opens it.
    SimBackend::Options o;
    o.connectDelay = 0;
    o.recordPath = path;
    o.scene.pixelNoise = 0.7;
    o.scene.accelNoise = 1;
    SimBackend sim(o);
    WiiMoteStop stop;
    ASSERT_TRUE(sim.connect(stop));
    while (recorded.size() < 5) ASSERT_TRUE(sim.poll(recorded, stop));
  }
  ReplayBackend replay(fast(path));
  WiiMoteStop stop;
  ASSERT_TRUE(replay.connect(stop));
  std::vector<WiiMoteSample> got;
  pollAll(replay, stop, got, 3);
  ASSERT_EQ(got.size(), recorded.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    // The whole channel array is compared exactly, so the text in the file must keep enough digits
    // to give back the same doubles, noise included.
    EXPECT_EQ(got[i].channel, recorded[i].channel) << i;
    EXPECT_EQ(micros(got[i].time), micros(recorded[i].time)) << i;
    EXPECT_TRUE(recorded[i].hasTruth);
  }
  EXPECT_EQ(micros(recorded[1].time) - micros(recorded[0].time), 10000) << "100 samples a second";
  std::remove(path.c_str());
}

}  // namespace
