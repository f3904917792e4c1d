// The replay backend on the small recordings in tests/data/wiimote/.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/PointModel.h"
#include "tests/support/TempDir.h"
#include "wiimote/ReplayBackend.h"
#include "wiimote/SimBackend.h"

namespace {

const std::string kSmall = std::string(NODVANE_TEST_DATA) + "/wiimote/small.csv";
const std::string kMalformed = std::string(NODVANE_TEST_DATA) + "/wiimote/malformed.csv";

// Fast speed means no waiting for recorded gaps: one recording below jumps 381113646 seconds
// between two lines. By default the replay stops at the end of the file and hands out the recorded
// stamps.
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
  // The limit is what ends this loop for a replay that loops or stays connected at its end, since
  // poll() then keeps returning true. Samples are appended to `out`, so a caller that wants just
  // the new ones clears it first.
  for (int i = 0; i < limit; ++i)
    if (!r.poll(out, stop)) return false;
  return true;
}

// The cast comes before the multiplication so that the product is computed in 64 bits: 1766370001
// s is about 1.77e15 microseconds, far beyond a 32-bit time_t or long.
long long micros(const struct timeval& t) { return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec; }

int countOf(const std::string& text, const std::string& part) {
  int n = 0;
  // The search resumes one character after each hit, so overlapping matches count separately: "aa"
  // occurs twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(ReplayBackend, ReproducesEveryLineWithItsStampAndFollowsTheConnectionEvents) {
  ReplayBackend replay(fast(kSmall));
  ASSERT_TRUE(replay.isOpen());
  WiiMoteStop stop;
  ASSERT_TRUE(replay.connect(stop));
  std::vector<WiiMoteSample> got;
  EXPECT_FALSE(pollAll(replay, stop, got)) << "the disconnected event ends the connection";
  ASSERT_EQ(got.size(), 3u) << "the repeated second line is replayed, not filtered";
  // From channel 4 on the values come in threes, one group per spot, with the size last; -1 in all
  // three marks an empty slot. The third sample differs in that its first slot is empty while the
  // second keeps its place, so spots are not moved up.
  const double first[16] = {0.875, 0.0384615, -0.0769231, 1, 412, 380, 3, 611, 377, 3, -1, -1, -1, -1, -1, -1};
  const double third[16] = {0.875, 0.0769231, -0.0769231, 0.961538, -1, -1, -1, 611, 378, 3, -1, -1, -1, -1, -1, -1};
  for (int i = 0; i < 16; ++i) {
    // Exact comparison works because a decimal parsed from the file and the same decimal written
    // here give the same double.
    EXPECT_EQ(got[0].channel[i], first[i]) << i;
    EXPECT_EQ(got[1].channel[i], first[i]) << i;
    EXPECT_EQ(got[2].channel[i], third[i]) << i;
  }
  EXPECT_EQ(micros(got[0].time), 1766370001120034LL);
  EXPECT_EQ(micros(got[2].time), 1766370001140100LL);
  for (const WiiMoteSample& s : got) EXPECT_TRUE(s.forceReport);

  // Reconnects at the connected event; the short line's missing channels are 0.
  ASSERT_TRUE(replay.connect(stop));
  // Without this the three samples of the first connection would still be at the front, and got[0]
  // below would be an old one.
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
    // The inner scope ends the backend while stderr is still captured. Looping matters here: the
    // second pass meets the same malformed lines again and must stay silent about them.
    ReplayBackend replay(fast(kMalformed, ReplayBackend::AtEnd::Loop));
    WiiMoteStop stop;
    ASSERT_TRUE(replay.connect(stop));
    pollAll(replay, stop, got, 6);  // two passes and more
  }
  const std::string err = testing::internal::GetCapturedStderr();
  for (const char* line : {"line 3:", "line 4:", "line 6:", "line 8:"}) {
    EXPECT_NE(err.find(line), std::string::npos) << line << " in:\n" << err;
    // First and last occurrence at the same position means exactly one, since the check above has
    // ruled out none.
    EXPECT_EQ(err.find(line), err.rfind(line)) << line << " reported more than once";
  }
  EXPECT_EQ(err.find("line 5:"), std::string::npos);
  EXPECT_EQ(err.find("line 7:"), std::string::npos);
  EXPECT_NE(err.find("malformed.csv"), std::string::npos);
  // Two good lines per pass, so four samples mean that the second pass was completed. An ASSERT,
  // because the indexing below relies on it.
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(got[0].channel[4], 500);
  EXPECT_EQ(got[1].channel[4], 501);
  EXPECT_EQ(got[2].channel[4], 500) << "second pass";
}

TEST(ReplayBackend, LoopingContinuesTheStampsAfterTheEnd) {
  ReplayBackend replay(fast(kSmall, ReplayBackend::AtEnd::Loop));
  WiiMoteStop stop;
  std::vector<WiiMoteSample> got;
  // One connection is not enough: the disconnected event ends the first after three samples. The
  // second delivers the fourth and then runs on into pass 2. The bound of four attempts keeps a
  // backend that yields nothing from looping here forever.
  for (int attempt = 0; attempt < 4 && got.size() < 5; ++attempt) {
    ASSERT_TRUE(replay.connect(stop));
    pollAll(replay, stop, got);
  }
  ASSERT_GE(got.size(), 5u);
  // Pass 2 starts 10 ms after pass 1 ended, keeping the recorded gaps.
  EXPECT_EQ(micros(got[4].time), 1766370002010000LL + 10000);
  // got[3] is the last sample of pass 1 and got[4] the first of pass 2, so this difference spans
  // the seam between passes.
  EXPECT_EQ(micros(got[4].time) - micros(got[3].time), 10000);
  EXPECT_EQ(got[4].channel[4], 412);
}

TEST(ReplayBackend, DisconnectAtTheEndGoesAwayForGood) {
  ReplayBackend replay(fast(kMalformed, ReplayBackend::AtEnd::Disconnect));
  WiiMoteStop stop;
  // malformed.csv makes the backend print its complaints; they are captured and dropped here to
  // keep them out of the test output.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(replay.connect(stop));
  std::vector<WiiMoteSample> got;
  EXPECT_FALSE(pollAll(replay, stop, got));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(got.size(), 2u);
  // After the recorded disconnected event a new connect() succeeds; after the end of the file in
  // this mode it has to fail.
  EXPECT_FALSE(replay.connect(stop));
}

TEST(ReplayBackend, StampsFromNowKeepTheRecordedGaps) {
  struct timeval before;
  // Read before the backend exists, so that whatever moment it takes as its start cannot be
  // earlier.
  gettimeofday(&before, nullptr);
  ReplayBackend replay(fast(kSmall, ReplayBackend::AtEnd::Stop, ReplayBackend::Stamps::Now));
  WiiMoteStop stop;
  ASSERT_TRUE(replay.connect(stop));
  std::vector<WiiMoteSample> got;
  pollAll(replay, stop, got);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_GE(micros(got[0].time), micros(before));
  EXPECT_EQ(micros(got[1].time) - micros(got[0].time), 10000);
  // The recorded stamps end in .120034, .130034 and .140100, hence gaps of 10000 and 10066
  // microseconds. The uneven second gap shows that the recording is followed and not a fixed 10 ms
  // step.
  EXPECT_EQ(micros(got[2].time) - micros(got[1].time), 10066);
}

TEST(ReplayBackend, MissingOrUnreadableFileSaysWhy) {
  // The second path is the test data directory itself: it exists, but cannot be replayed.
  for (const std::string& path : {std::string("/nonexistent/recording.csv"), std::string(NODVANE_TEST_DATA)}) {
    ReplayBackend replay(fast(path));
    std::string why;
    EXPECT_FALSE(replay.isOpen(why)) << path;
    EXPECT_FALSE(why.empty()) << path;
    WiiMoteStop stop;
    EXPECT_FALSE(replay.connect(stop)) << path;
  }
}

// A device, a named pipe nobody writes to and a directory are refused when
// the backend is made, at once, with what the path is; none is ever read.
TEST(ReplayBackend, WhatIsNotARegularFileIsRefusedAtOnceSayingWhatItIs) {
  TempDir dir("nodvane-replay");
  ASSERT_FALSE(dir.path.empty());
  const std::string fifo = dir.file("recording.csv");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir.file("folder.csv");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const struct {
    std::string path, what;
  } cases[] = {
      {"/dev/zero", "a device, not a regular file"},
      {fifo, "a named pipe (FIFO), not a regular file"},
      {folder, "a directory, not a regular file"},
  };
  for (const auto& c : cases) {
    std::string why;
    bool refused = false, connected = false;
    // The promise separates making the backend from connecting. It is fulfilled before connect(),
    // so the five seconds below cover just the constructor and isOpen().
    std::promise<void> made;
    std::thread maker([&] {
      ReplayBackend replay(fast(c.path));
      refused = !replay.isOpen(why);
      made.set_value();
      WiiMoteStop stop;
      // Connecting is tried only after a refusal. If /dev/zero had been accepted, reading it would
      // never reach an end and the join below would hang.
      if (refused) connected = replay.connect(stop);  // a refused file is never read
    });
    const bool prompt = made.get_future().wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!prompt) {
      // Still waiting in open: a writer that comes and goes at once lets it
      // go on to the end of an empty pipe.
      const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      // Opening a FIFO for writing with O_NONBLOCK fails when no reader has it open or is waiting
      // to open it, so a negative descriptor is an expected outcome here.
      if (w >= 0) ::close(w);
    }
    // Joined on every path, because destroying a joinable thread ends the process. The join also
    // makes the thread's writes to `why`, `refused` and `connected` visible, so they are read only
    // after it.
    maker.join();
    EXPECT_TRUE(prompt) << c.path << ": making the backend waited on it";
    EXPECT_TRUE(refused) << c.path;
    EXPECT_EQ(why, c.what) << c.path;
    EXPECT_FALSE(connected) << c.path;
  }
}

// Beyond the first ten, malformed lines are counted, not shown: one line gives
// the count at the end of the first pass, or when the replay ends before it.
TEST(ReplayBackend, MalformedLinesBeyondTheFirstTenAreCountedInOneLine) {
  TempDir dir("nodvane-replay");
  ASSERT_FALSE(dir.path.empty());
  const std::string path = dir.file("bad.csv");
  {
    std::ofstream f(path);
    const char* bad[] = {"x", "1766370001", "1766370001,0,200", "1766370001,0,16,abc", "-1,0,16,1"};
    for (int i = 0; i < 15; ++i) f << bad[i % 5] << '\n';
    f << "1766370001,0,16,0.5,0,0,1,500,300,4\n";  // line 16
    for (int i = 0; i < 29; ++i) f << bad[i % 5] << '\n';
    f << std::string(20000, '1') << '\n';  // too long
    f << "1766370001,10000,16,0.5,0,0,1,501,300,4\n";
  }
  // Ends each message about a single line but not the summary, so the two kinds can be counted
  // apart.
  const std::string skipped = "; line skipped\n";

  // Ended during the first pass: connecting read up to line 16.
  testing::internal::CaptureStderr();
  {
    ReplayBackend replay(fast(path));
    WiiMoteStop stop;
    // There is no poll() in this block: connect() alone reads ahead to the first good line, and
    // the summary appears when the backend is destroyed.
    ASSERT_TRUE(replay.connect(stop));
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(countOf(err, skipped), 10) << err;
  for (int line = 1; line <= 10; ++line)
    EXPECT_EQ(countOf(err, "line " + std::to_string(line) + ": "), 1) << line << " in:\n" << err;
  // Ten single messages plus the summary; anything more on stderr fails here.
  EXPECT_EQ(countOf(err, "\n"), 11) << err;
  EXPECT_NE(err.find("bad.csv\": 15 malformed lines skipped in the 16 lines read before the replay ended "
                     "(the first 10 are shown above)\n"),
            std::string::npos)
      << err;

  // Whole passes of a loop: one count, once, for the first.
  std::vector<WiiMoteSample> got;
  testing::internal::CaptureStderr();
  {
    ReplayBackend replay(fast(path, ReplayBackend::AtEnd::Loop));
    WiiMoteStop stop;
    ASSERT_TRUE(replay.connect(stop));
    // The replay is destroyed in a later pass, after its summary has been printed. The line count
    // below shows that neither later passes nor destruction print another.
    pollAll(replay, stop, got, 8);
  }
  err = testing::internal::GetCapturedStderr();
  EXPECT_GE(got.size(), 4u) << "two passes and more";
  EXPECT_EQ(countOf(err, skipped), 10) << err;
  EXPECT_EQ(countOf(err, "\n"), 11) << err;
  EXPECT_NE(err.find("bad.csv\": 45 malformed lines skipped in all (the first 10 are shown above)\n"),
            std::string::npos)
      << err;
}

// Each pass of a loop begins 10 ms after the latest stamp of the pass before;
// a stamp a report cannot carry (past 2147483647 s) is never published: the
// replay ends at that line and stays connected.
TEST(ReplayBackend, LoopedStampsRiseAndStopShortOfTheLatestAReportCanCarry) {
  TempDir dir("nodvane-replay");
  ASSERT_FALSE(dir.path.empty());
  const std::string unordered = dir.file("unordered.csv");
  {
    std::ofstream f(unordered);
    f << "1766370001,0,16,0.5,0,0,1,500,300,4\n"
         "2147483647,0,16,0.5,0,0,1,501,300,4\n"
         "1766370002,0,16,0.5,0,0,1,502,300,4\n";
  }
  // As a long long it lifts the products below to 64 bits; 2147483646 times an int would overflow.
  const long long s = 1000000;
  const struct {
    std::string path;
    std::vector<long long> stamps;  // all that is published
    std::vector<double> channel4;
    long endLine;  // the line whose stamp is out of reach
  } cases[] = {
      {std::string(NODVANE_TEST_DATA) + "/wiimote/latest-stamps.csv",
       {2147483646 * s, 2147483646 * s + 500000, 2147483647 * s, 2147483647 * s + 10000, 2147483647 * s + 510000},
       {500, 501, 502, 500, 501},
       5},
      {unordered, {1766370001 * s, 2147483647 * s, 1766370002 * s, 2147483647 * s + 10000}, {500, 501, 502, 500}, 2},
  };
  for (const auto& c : cases) {
    std::vector<WiiMoteSample> got;
    testing::internal::CaptureStderr();
    {
      ReplayBackend replay(fast(c.path, ReplayBackend::AtEnd::Loop));
      WiiMoteStop stop;
      ASSERT_TRUE(replay.connect(stop));
      EXPECT_TRUE(pollAll(replay, stop, got)) << "still connected at the end";
    }
    const std::string err = testing::internal::GetCapturedStderr();
    std::vector<long long> stamps;
    std::vector<double> channel4;
    for (const WiiMoteSample& sample : got) {
      stamps.push_back(micros(sample.time));
      channel4.push_back(sample.channel[4]);
    }
    EXPECT_EQ(stamps, c.stamps) << c.path;
    EXPECT_EQ(channel4, c.channel4) << c.path;
    // pollAll() goes on polling after the replay has ended; a single line shows that those polls
    // do not repeat the message.
    EXPECT_EQ(countOf(err, "\n"), 1) << err;
    EXPECT_NE(err.find("line " + std::to_string(c.endLine) +
                       ": on this pass its stamp would be later than 2038-01-19 03:14:07 UTC, the latest a report "
                       "can carry; the replay ends here\n"),
              std::string::npos)
        << err;
  }
}

// Records `count` samples of the simulator with `o` (its recordPath set to
// `path` here), then replays the recording as fast as it goes: what each of
// them got, in order.
void recordThenReplay(SimBackend::Options o, const std::string& path, std::size_t count,
                      std::vector<WiiMoteSample>& recorded, std::vector<WiiMoteSample>& got) {
  o.connectDelay = 0;
  o.recordPath = path;
  {
    // The scope destroys the simulator, and with it ends the recording, before the replay opens
    // the same file.
    SimBackend sim(o);
    WiiMoteStop stop;
    ASSERT_TRUE(sim.connect(stop));
    while (recorded.size() < count) ASSERT_TRUE(sim.poll(recorded, stop));
  }
  ReplayBackend replay(fast(path));
  WiiMoteStop stop;
  ASSERT_TRUE(replay.connect(stop));
  // Three polls must bring the whole recording, up to 16 samples and more in the tests below, so a
  // fast poll has to hand over several at a time.
  pollAll(replay, stop, got, 3);
}

TEST(ReplayBackend, ReadsBackWhatTheSimulatorRecordedTruthColumnsAside) {
  // The process id keeps test runs that go on at the same time from writing to the same file.
  const std::string path = std::string(NODVANE_BINARY_DIR) + "/wiimote-sim-record-" + std::to_string(getpid()) + ".csv";
  SimBackend::Options o;
  o.scene.pixelNoise = 0.7;
  o.scene.accelNoise = 1;
  std::vector<WiiMoteSample> recorded, got;
  // An ASSERT inside the helper returns from the helper alone; this wrapper makes such a failure
  // end the test as well.
  ASSERT_NO_FATAL_FAILURE(recordThenReplay(o, path, 5, recorded, got));
  ASSERT_EQ(got.size(), recorded.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Compared exactly, so a recording that rounded the noisy values would fail.
    EXPECT_EQ(got[i].channel, recorded[i].channel) << i;
    EXPECT_EQ(micros(got[i].time), micros(recorded[i].time)) << i;
    EXPECT_TRUE(recorded[i].hasTruth);
  }
  EXPECT_EQ(micros(recorded[1].time) - micros(recorded[0].time), 10000) << "100 samples a second";
  std::remove(path.c_str());
}

TEST(ReplayBackend, ReplaysTheThreeSpotsOfACapModelTheSimulatorRecorded) {
  const std::string path = std::string(NODVANE_BINARY_DIR) + "/wiimote-sim-record-cap-" + std::to_string(getpid()) +
                           ".csv";
  SimBackend::Options o;
  std::string error;
  ASSERT_TRUE(PointModel::parse("cap:70,40,100", o.scene.model, error)) << error;
  o.scene.path = HeadSimulator::Path::HeadFigureEight;
  o.scene.period = 0.2;
  o.scene.pixelNoise = 0.5;
  // At 10 ms a sample, 0.05 s is five samples and 0.02 s is two. The 16 samples recorded therefore
  // include stretches with all three points and stretches with one hidden.
  o.scene.hideEvery = 0.05;  // point 0 hidden in samples 5 and 6, point 1 in 10 and 11, ...
  o.scene.hideFor = 0.02;
  std::vector<WiiMoteSample> recorded, got;
  ASSERT_NO_FATAL_FAILURE(recordThenReplay(o, path, 16, recorded, got));
  ASSERT_EQ(got.size(), recorded.size());
  int threeSpots = 0, twoSpots = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].channel, recorded[i].channel) << i;
    int spots = 0;
    // Indexes 6, 9, 12 and 15 hold the sizes of the four slots. An empty slot has -1 there and is
    // not counted.
    for (int slot = 0; slot < 4; ++slot) spots += got[i].channel[6 + 3 * slot] > 0 ? 1 : 0;
    threeSpots += spots == 3 ? 1 : 0;
    twoSpots += spots == 2 ? 1 : 0;
  }
  EXPECT_GT(threeSpots, 0);
  EXPECT_GT(twoSpots, 0) << "a hidden point's empty slot replays as empty";
  std::remove(path.c_str());
}

}  // namespace
