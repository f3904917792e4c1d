/*
 * Checks how a TrackerConfig is read from a four-line text with operator>>, how operator<< writes
 * it, and how parseValue reads a number. The table tests go through readInto, which resets the
 * record to a sentinel, reads, and turns the outcome into a word to compare. After a refused text
 * the tests look for the sentinel's values, so a half-assigned record would show. A stream buffer
 * that throws stands for a read error in mid-file.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>

#include "config/ConfigFile.h"

using namespace std::string_literals;

namespace {

// Valid values, since the constructor refuses others, and different from each distance and name in
// kFiles, so a record left alone cannot be mistaken for one that was read.
const TrackerConfig kSentinel(0.5f, "Sentinel");

// Reads `text` into a record that holds kSentinel. Returns "ok" or the name of
// the exception; on failure checks the record was left alone.
std::string readInto(const std::string& text, TrackerConfig& config) {
  // Resets the record on each call, so callers may reuse one variable and compare it with
  // kSentinel after a failure, whatever an earlier read put there.
  config = kSentinel;
  std::istringstream in(text);
  // An exception of another type is not caught here and fails the test that called.
  try {
    in >> config;
    return "ok";
  } catch (const NotAConfig&) {
    return "NotAConfig";
  } catch (const InvalidLEDDistance&) {
    return "InvalidLEDDistance";
  } catch (const InvalidTrackerName&) {
    return "InvalidTrackerName";
  }
}

struct FileCase {
  const char* label;
  // A std::string and not a C string, because one row has a zero byte inside its text.
  std::string text;
  const char* result;
  float distance;
  // Null in a refused row, where no name is expected, and in the NUL row, whose name a C string
  // could not hold.
  const char* name;
};

// Shows which fault wins and how far each line is read. "0,205" stops at the comma and gives 0, so
// it fails as a distance and not as a malformed file; "1e999" does not fit a float and is
// NotAConfig. Blanks are dropped from a name, so "My Tracker" becomes "MyTracker" and a name of
// blanks ends up empty and is refused. The NUL row must stay last, because NulByteInNameIsKept
// picks it by position.
const FileCase kFiles[] = {
    {"default, LF", "NODVANECONFIG\nDONOTEDITBYHAND\n0.205\nTracker0\n", "ok", 0.205f, "Tracker0"},
    {"default, CRLF", "NODVANECONFIG\r\nDONOTEDITBYHAND\r\n0.205\r\nTracker0\r\n", "ok", 0.205f, "Tracker0"},
    {"no final line end", "NODVANECONFIG\nDONOTEDITBYHAND\n0.205\nTracker0", "ok", 0.205f, "Tracker0"},
    {"empty", "", "NotAConfig", 0, nullptr},
    {"lower-case header", "nodvaneconfig\nDONOTEDITBYHAND\n0.205\nTracker0\n", "NotAConfig", 0, nullptr},
    {"trailing blank on header", "NODVANECONFIG \nDONOTEDITBYHAND\n0.205\nTracker0\n", "NotAConfig", 0, nullptr},
    {"leading blank on notice", "NODVANECONFIG\n DONOTEDITBYHAND\n0.205\nTracker0\n", "NotAConfig", 0, nullptr},
    {"lone CR at end of header line", "NODVANECONFIG\r", "NotAConfig", 0, nullptr},
    {"header only", "NODVANECONFIG\n", "NotAConfig", 0, nullptr},
    {"third line missing", "NODVANECONFIG\nDONOTEDITBYHAND\n", "NotAConfig", 0, nullptr},
    {"third line blanks", "NODVANECONFIG\nDONOTEDITBYHAND\n   \nTracker0\n", "NotAConfig", 0, nullptr},
    {"third line a word", "NODVANECONFIG\nDONOTEDITBYHAND\nwide\nTracker0\n", "NotAConfig", 0, nullptr},
    {"third line overflows", "NODVANECONFIG\nDONOTEDITBYHAND\n1e999\nTracker0\n", "NotAConfig", 0, nullptr},
    {"unit after number", "NODVANECONFIG\nDONOTEDITBYHAND\n0.205 m\nTracker0\n", "ok", 0.205f, "Tracker0"},
    {"leading blanks", "NODVANECONFIG\nDONOTEDITBYHAND\n  \t0.3\nTracker0\n", "ok", 0.3f, "Tracker0"},
    {"exponent", "NODVANECONFIG\nDONOTEDITBYHAND\n2.5e-1\nT\n", "ok", 0.25f, "T"},
    {"decimal comma", "NODVANECONFIG\nDONOTEDITBYHAND\n0,205\nTracker0\n", "InvalidLEDDistance", 0, nullptr},
    {"centimetres", "NODVANECONFIG\nDONOTEDITBYHAND\n20.5\nTracker0\n", "InvalidLEDDistance", 0, nullptr},
    {"negative", "NODVANECONFIG\nDONOTEDITBYHAND\n-0.2\nTracker0\n", "InvalidLEDDistance", 0, nullptr},
    {"one metre", "NODVANECONFIG\nDONOTEDITBYHAND\n1\nTracker0\n", "ok", 1.0f, "Tracker0"},
    {"name with space", "NODVANECONFIG\nDONOTEDITBYHAND\n0.205\nMy Tracker\n", "ok", 0.205f, "MyTracker"},
    {"name of blanks", "NODVANECONFIG\nDONOTEDITBYHAND\n0.205\n    \n", "InvalidTrackerName", 0, nullptr},
    {"name of blanks, CRLF", "NODVANECONFIG\r\nDONOTEDITBYHAND\r\n0.205\r\n \r\n", "InvalidTrackerName", 0, nullptr},
    {"fourth line missing", "NODVANECONFIG\nDONOTEDITBYHAND\n0.205\n", "InvalidTrackerName", 0, nullptr},
    {"name keeps tab", "NODVANECONFIG\nDONOTEDITBYHAND\n0.205\nA\tB\n", "ok", 0.205f, "A\tB"},
    {"stray CR inside name", "NODVANECONFIG\nDONOTEDITBYHAND\n0.205\nA\rB\n", "ok", 0.205f, "AB"},
    {"fifth line ignored", "NODVANECONFIG\nDONOTEDITBYHAND\n0.205\nTracker0\ngarbage\n\n", "ok", 0.205f, "Tracker0"},
    {"distance before name fault", "NODVANECONFIG\nDONOTEDITBYHAND\n0\n\n", "InvalidLEDDistance", 0, nullptr},
    {"NUL in name", "NODVANECONFIG\nDONOTEDITBYHAND\n0.205\nA\0B\n"s, "ok", 0.205f, nullptr},
};

TEST(ConfigFile, ReadsTableOfFiles) {
  for (const FileCase& c : kFiles) {
    SCOPED_TRACE(c.label);
    TrackerConfig config = kSentinel;
    EXPECT_EQ(readInto(c.text, config), c.result);
    if (std::string(c.result) == "ok") {
      EXPECT_EQ(config.ledDistance, c.distance);
      // The row without a name is checked for its distance here and for its name in the next test.
      if (c.name) {
        EXPECT_EQ(config.trackerName, c.name);
      }
    } else {
      EXPECT_EQ(config.ledDistance, kSentinel.ledDistance);
      EXPECT_EQ(config.trackerName, kSentinel.trackerName);
    }
  }
}

TEST(ConfigFile, NulByteInNameIsKept) {
  TrackerConfig config = kSentinel;
  ASSERT_EQ(readInto(kFiles[sizeof kFiles / sizeof kFiles[0] - 1].text, config), "ok");
  // The length 3 is given because a plain literal would end at the zero byte and compare as "A".
  EXPECT_EQ(config.trackerName, std::string("A\0B", 3));
}

// These are the forms of a stream's default precision of six digits: 0.123456789 is rounded to
// 0.123457, 1.0 loses its point, and 0.00005 turns to exponent form.
TEST(ConfigFile, WritesFourLinesWithSixSignificantDigits) {
  struct {
    float distance;
    const char* line3;
  } cases[] = {{0.205f, "0.205"}, {0.15f, "0.15"}, {1.0f, "1"}, {0.123456789f, "0.123457"}, {0.00005f, "5e-05"}};
  for (const auto& c : cases) {
    std::ostringstream out;
    out << TrackerConfig(c.distance, "Tracker0");
    EXPECT_EQ(out.str(), std::string("NODVANECONFIG\nDONOTEDITBYHAND\n") + c.line3 + "\nTracker0\n");
  }
}

// A distance comes back as its six-digit text reads, so 0.123456789 returns as 0.123457 and a
// second round trip would change nothing more.
TEST(ConfigFile, RoundTripsThroughTheWriter) {
  struct {
    float distance;
    float readBack;
    const char* name;
  } cases[] = {{0.205f, 0.205f, "Tracker0"}, {0.123456789f, 0.123457f, "Head_1"}, {1.0f, 1.0f, "x\ty"}};
  for (const auto& c : cases) {
    std::stringstream file;
    file << TrackerConfig(c.distance, c.name);
    TrackerConfig config = kSentinel;
    file >> config;
    EXPECT_EQ(config.ledDistance, c.readBack);
    EXPECT_EQ(config.trackerName, c.name);
  }
}

// A stream buffer that delivers a prefix and then fails with an exception, as
// a read error in the middle of a file does.
class FailingBuf : public std::streambuf {
 public:
  explicit FailingBuf(std::string prefix) : prefix_(std::move(prefix)) {
    // The get area points into the member and not the parameter, whose characters are gone once
    // the constructor returns.
    setg(prefix_.data(), prefix_.data(), prefix_.data() + prefix_.size());
  }

 protected:
  // Called only when the prefix is used up, so the reader gets all of it before the failure.
  // Standard stream input functions catch such an exception and set badbit, unless the stream was
  // told to rethrow.
  int_type underflow() override { throw std::ios_base::failure("read error"); }

 private:
  std::string prefix_;
};

TEST(ConfigFile, StreamFailingMidwayBuildsNoRecord) {
  // The failure strikes inside the name line: the first three lines are good.
  for (const char* prefix : {"NODVANECONFIG\nDONOTEDITBYHAND\n0.205\nTrack", "NODVANECONFIG\nDONOT"}) {
    SCOPED_TRACE(prefix);
    FailingBuf buf(prefix);
    std::istream in(&buf);
    TrackerConfig config = kSentinel;
    // With the first prefix, "Track" would make a valid name if the failure were taken for the end
    // of the file, which is allowed to come without a line end. The second prefix breaks off
    // inside the notice line.
    EXPECT_THROW(in >> config, NotAConfig);
    EXPECT_EQ(config.trackerName, kSentinel.trackerName);
  }
}

// A line may hold 64 * 1024 = 65536 characters; one more is refused, even as a name and without a
// line end. The 10 MiB first line is refused in the same way.
TEST(ConfigFile, OverlongLineIsNotAConfigButALongNameReads) {
  TrackerConfig config = kSentinel;
  const std::string head = "NODVANECONFIG\nDONOTEDITBYHAND\n0.205\n";
  EXPECT_EQ(readInto(head + std::string(64 * 1024, 'n') + "\n", config), "ok");
  EXPECT_EQ(config.trackerName.size(), 64u * 1024);
  EXPECT_EQ(readInto(head + std::string(64 * 1024 + 1, 'n'), config), "NotAConfig");
  EXPECT_EQ(readInto(std::string(10 * 1024 * 1024, 'N'), config), "NotAConfig");
  // readInto put the sentinel back before the last read, so the long name from the first one
  // cannot be left here.
  EXPECT_EQ(config.trackerName, kSentinel.trackerName);
}

// Reading stops at the first character that does not belong to the number: "0.25xyz" gives 0.25.
// Text with no number returns false, and the manipulator sets the base, so "ff" reads as 255.
TEST(ConfigFile, ParseValueIgnoresTheRestAndReportsFailure) {
  float f = 0;
  EXPECT_TRUE(parseValue(f, "0.25xyz", std::dec));
  EXPECT_EQ(f, 0.25f);
  EXPECT_FALSE(parseValue(f, "", std::dec));
  int i = 0;
  EXPECT_TRUE(parseValue(i, "ff", std::hex));
  EXPECT_EQ(i, 255);
}

}  // namespace
