/*
 * Checks the rules a TrackerConfig enforces when it is built, its default values, and the messages
 * and base classes of the exceptions. A table pairs distances and names with the expected outcome,
 * and one loop builds a record from each row. The last test shows that a record keeps its values
 * when building its replacement throws.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "config/TrackerConfig.h"

namespace {

struct Case {
  float distance;
  const char* name;
  const char* expect;  // "ok", "distance" or "name"
};

// The distance must be above 0 and at most 1: the next float after 1 is refused, while the
// smallest positive float passes. Negative zero equals zero and is refused too. Among names, the
// empty one and those with a blank, LF or CR fail; a tab and bytes beyond ASCII pass.
const Case kCases[] = {
    {0.205f, "Tracker0", "ok"},
    {1.0f, "Tracker0", "ok"},
    {std::nextafter(1.0f, 2.0f), "Tracker0", "distance"},
    {0.0f, "Tracker0", "distance"},
    {-0.0f, "Tracker0", "distance"},
    {-0.1f, "Tracker0", "distance"},
    {0.001f, "Tracker0", "ok"},
    {std::numeric_limits<float>::denorm_min(), "Tracker0", "ok"},
    {std::numeric_limits<float>::quiet_NaN(), "Tracker0", "distance"},
    {std::numeric_limits<float>::infinity(), "Tracker0", "distance"},
    {0.205f, "", "name"},
    {0.205f, " ", "name"},
    {0.205f, "two words", "name"},
    {0.205f, "line\nfeed", "name"},
    {0.205f, "carriage\rreturn", "name"},
    {0.205f, "under_score", "ok"},
    {0.205f, "hy-phen", "ok"},
    {0.205f, "tab\there", "ok"},
    {0.205f, "\xe4\xf6\xfc", "ok"},
    {0.0f, "", "distance"},  // the distance is checked first
};

TEST(TrackerConfig, ValidatesDistanceThenName) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string("distance ") + std::to_string(c.distance) + " name '" + c.name + "'");
    // A std::string, so that == compares the characters and not two pointers.
    const std::string expect = c.expect;
    if (expect == "ok") {
      TrackerConfig config(c.distance, c.name);
      EXPECT_EQ(config.ledDistance, c.distance);
      EXPECT_EQ(config.trackerName, c.name);
    } else if (expect == "distance") {
      EXPECT_THROW(TrackerConfig(c.distance, c.name), InvalidLEDDistance);
    } else {
      EXPECT_THROW(TrackerConfig(c.distance, c.name), InvalidTrackerName);
    }
  }
}

TEST(TrackerConfig, DefaultShowsAsTwentyPointFiveCentimetres) {
  TrackerConfig config = TrackerConfig::defaults();
  EXPECT_EQ(config.ledDistance, 0.205f);
  EXPECT_EQ(config.trackerName, "Tracker0");
  char shown[16];
  // One decimal hides the small error of 0.205f, which has no exact binary form.
  std::snprintf(shown, sizeof shown, "%.1f", config.ledDistance * 100);
  EXPECT_STREQ(shown, "20.5");
}

// Each exception is caught through its standard base, so a changed base class would let it escape
// the handler and fail the test.
TEST(TrackerConfig, ExceptionsCarryTheirMessagesAndBases) {
  try {
    throw InvalidLEDDistance();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "LED distance must be positive and less than 1 meter");
  }
  try {
    throw InvalidTrackerName();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Tracker name must be alphanumeric with no spaces");
  }
  try {
    throw NotAConfig();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Not a Nodvane configuration!");
  }
  EXPECT_THROW(throw InvalidLEDDistance(), std::exception);
  EXPECT_THROW(throw NotAConfig(), std::exception);
}

TEST(TrackerConfig, FailedConstructionLeavesTheTargetUnchanged) {
  TrackerConfig config(0.3f, "Head");
  config = TrackerConfig(0.15f, "Other");
  EXPECT_EQ(config.ledDistance, 0.15f);
  EXPECT_EQ(config.trackerName, "Other");
  // The temporary's constructor throws before the assignment starts, so config still holds 0.15
  // and "Other" after both lines.
  EXPECT_THROW(config = TrackerConfig(2.0f, "Bad"), InvalidLEDDistance);
  EXPECT_THROW(config = TrackerConfig(0.5f, "Bad name"), InvalidTrackerName);
  EXPECT_EQ(config.ledDistance, 0.15f);
  EXPECT_EQ(config.trackerName, "Other");
}

}  // namespace
