// The recording format: which lines are data, events, skipped or malformed.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "wiimote/WiiMoteRecording.h"

namespace {

using Kind = WiiMoteRecording::Kind;

// The line declares 96 channels but gives seven values, so channels 7 to 95 must read as zero. The
// trailing '\r', as left by CRLF line ends, must not spoil the last value, 3.
TEST(WiiMoteRecording, ReadsDataLinesWithMissingChannelsAsZeroAndExtraColumnsIgnored) {
  WiiMoteRecording::Line line;
  std::string why;
  ASSERT_TRUE(WiiMoteRecording::parseLine("1766370001,120034,96,0.875,0.0384615,-0.0769231,1,412,380,3\r", line, why))
      << why;
  EXPECT_EQ(line.kind, Kind::Data);
  EXPECT_EQ(line.sample.time.tv_sec, 1766370001);
  EXPECT_EQ(line.sample.time.tv_usec, 120034);
  EXPECT_EQ(line.channelCount, 96);
  EXPECT_EQ(line.sample.channel[0], 0.875);
  EXPECT_EQ(line.sample.channel[2], -0.0769231);
  EXPECT_EQ(line.sample.channel[6], 3);
  EXPECT_EQ(line.sample.channel[7], 0);
  EXPECT_EQ(line.sample.channel[95], 0);

  // n = 2: the third and later values are extra columns, not channels.
  ASSERT_TRUE(WiiMoteRecording::parseLine("1,2,2,0.5,7,not-a-channel,9", line, why)) << why;
  EXPECT_EQ(line.sample.channel[1], 7);
  // The Line is reused, and channel 2 held -0.0769231 after the first parse, so zero here also
  // shows that parseLine clears what an earlier line left.
  EXPECT_EQ(line.sample.channel[2], 0);
}

TEST(WiiMoteRecording, SkipsBlankCommentAndHeaderLinesAndReadsEvents) {
  WiiMoteRecording::Line line;
  std::string why;
  // A first field that is not a number passes in the column header, while "x,0,96" is refused in
  // the test of malformed lines.
  for (const char* skipped : {"", "   ", "\r", "# nodvane wiimote recording v1", "t_sec,t_usec,n,c0,c1"}) {
    ASSERT_TRUE(WiiMoteRecording::parseLine(skipped, line, why)) << skipped;
    EXPECT_EQ(line.kind, Kind::Skip) << skipped;
  }
  // An event begins with '#' like a comment, so parseLine has to tell the two apart before it
  // skips comments.
  ASSERT_TRUE(WiiMoteRecording::parseLine("#event 1766370002,5,disconnected", line, why)) << why;
  EXPECT_EQ(line.kind, Kind::Event);
  EXPECT_EQ(line.event, "disconnected");
  EXPECT_EQ(line.sample.time.tv_usec, 5);
  // The fourth field is optional and comes back as text in value.
  ASSERT_TRUE(WiiMoteRecording::parseLine("#event 1766370002,6,sensitivity,4", line, why)) << why;
  EXPECT_EQ(line.event, "sensitivity");
  EXPECT_EQ(line.value, "4");
}

TEST(WiiMoteRecording, RefusesMalformedLinesWithAReason) {
  const char* bad[] = {
      "1766370001,120034",               // no channel count
      "1766370001,120034,96,0.875,abc",  // non-numeric channel
      "1766370001,120034,96,0.875,,1",   // empty channel
      "1766370001,1000000,96,0.875",     // microseconds out of range
      "-1,0,96,0.875",                   // negative seconds
      "x,0,96",                          // non-numeric stamp
      "1,0,129,1",                       // too many channels
      "1,0,-1",                          // negative count
      "1,0,9.5,1",                       // fractional count
      "1,0,96,1e",                       // truncated exponent
      "#event 1,2",                      // event without a name
      "#event 1,2,",                     // empty name
  };
  for (const char* text : bad) {
    // A fresh why for each text keeps an earlier reason from passing for this one.
    WiiMoteRecording::Line line;
    std::string why;
    EXPECT_FALSE(WiiMoteRecording::parseLine(text, line, why)) << text;
    EXPECT_FALSE(why.empty()) << text;
  }
  WiiMoteRecording::Line line;
  std::string why;
  EXPECT_FALSE(WiiMoteRecording::parseLine(std::string(WiiMoteRecording::kMaxLineLength + 1, '1'), line, why));
}

TEST(WiiMoteRecording, WrittenLinesReadBackToTheSameDoubles) {
  WiiMoteSample s;
  s.time.tv_sec = 1766370001;
  s.time.tv_usec = 42;
  // 0.1 and 1.0 / 3 have no exact binary form, so they come back equal only if enough digits are
  // written; 1e-300 and the maximum try the exponent range.
  const double values[] = {0.1, 1.0 / 3, -1, 1023, 1e-300, -0.0, std::numeric_limits<double>::max()};
  for (std::size_t i = 0; i < sizeof values / sizeof values[0]; ++i) s.channel[i] = values[i];
  s.channel[95] = 95.5;
  s.truth.position[2] = 1.25;
  const std::string text = WiiMoteRecording::formatLine(s, true);
  ASSERT_EQ(text.back(), '\n');
  WiiMoteRecording::Line line;
  std::string why;
  ASSERT_TRUE(WiiMoteRecording::parseLine(text.substr(0, text.size() - 1), line, why)) << why;
  EXPECT_EQ(line.sample.time.tv_sec, s.time.tv_sec);
  EXPECT_EQ(line.sample.time.tv_usec, 42);
  EXPECT_EQ(line.sample.channel, s.channel);
  // -0.0 == 0.0 is true, so the comparison above cannot see a lost sign.
  EXPECT_TRUE(std::signbit(line.sample.channel[5]));

  // The header itself reads as skipped lines.
  const std::string header = WiiMoteRecording::header(true);
  std::size_t start = 0;
  // Each header line, the last included, has to end in '\n': that is what brings start to
  // header.size() and ends the loop.
  while (start < header.size()) {
    const std::size_t end = header.find('\n', start);
    ASSERT_TRUE(WiiMoteRecording::parseLine(header.substr(start, end - start), line, why)) << why;
    EXPECT_EQ(line.kind, Kind::Skip);
    start = end + 1;
  }
}

}  // namespace
