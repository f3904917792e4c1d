// The 1€ filter on one number against a sequence worked out by hand, its
// restarts, and the parameters' parsing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/tracking/OneEuroHandSequence.h"
#include "tracking/OneEuroFilter.h"
#include "tracking/OneEuroParameters.h"

namespace {

using one_euro_test::handParameters;
using one_euro_test::HandStep;
using one_euro_test::kHandSequence;

TEST(OneEuroFilter, FollowsTheSequenceWorkedOutByHand) {
  OneEuroFilter filter(handParameters());
  // A speed counted a quarter against four times the BETA: the same cut-offs.
  OneEuroParameters fourfold = handParameters();
  fourfold.beta *= 4;
  OneEuroFilter scaled(fourfold);
  for (const HandStep& s : kHandSequence) {
    EXPECT_NEAR(filter.filter(s.value, s.stepUsec * 1e-6), s.expected, 1e-12) << "value " << s.value;
    EXPECT_NEAR(scaled.filter(s.value, s.stepUsec * 1e-6, 0.25), s.expected, 1e-12) << "value " << s.value;
  }
  EXPECT_NEAR(filter.smoothed(), one_euro_test::kHandLast, 1e-12);
}

TEST(OneEuroFilter, AStepThatIsNotPositiveOrTooLongRestartsAtTheNewValue) {
  const double longest = OneEuroFilter::kLongestStep;
  const double breaking[] = {0.0, -0.01, longest + 1e-9, 3600.0, std::nan("")};
  for (double step : breaking) {
    SCOPED_TRACE(step);
    OneEuroFilter filter(handParameters());
    filter.filter(0, 0);
    filter.filter(2, 0.01);  // running, with a speed of its own
    EXPECT_EQ(filter.filter(5, step), 5.0);
    // Started afresh: no speed left over, so the next step is step 2 of the
    // hand sequence shifted by 5.
    EXPECT_NEAR(filter.filter(7, 0.01), 5 + 4.0 / 3, 1e-12);
  }
  // The longest step itself is still bridged: the result lies strictly
  // between the two values.
  OneEuroFilter filter(handParameters());
  filter.filter(0, 0);
  const double bridged = filter.filter(2, longest);
  EXPECT_GT(bridged, 0.0);
  EXPECT_LT(bridged, 2.0);
}

TEST(OneEuroFilter, ResetMakesTheNextValueAStart) {
  OneEuroFilter filter(handParameters());
  filter.filter(0, 0);
  filter.filter(2, 0.01);
  filter.reset();
  EXPECT_FALSE(filter.running());
  EXPECT_EQ(filter.filter(9, 0.01), 9.0);
  EXPECT_NEAR(filter.filter(11, 0.01), 9 + 4.0 / 3, 1e-12);
}

TEST(OneEuroParameters, ParsesMinCutoffAndBetaAndRefusesTheRest) {
  std::string error;
  const auto parsed = OneEuroParameters::parse("0.8,25", error);
  ASSERT_TRUE(parsed) << error;
  EXPECT_EQ(parsed->minCutoff, 0.8);
  EXPECT_EQ(parsed->beta, 25.0);
  EXPECT_EQ(parsed->derivativeCutoff, OneEuroParameters::kDefaultDerivativeCutoff);
  EXPECT_TRUE(OneEuroParameters::parse("1e-3,0", error));

  const char* refused[] = {"",     "1",   "1,",   ",1",   "a,1",   "1,b",   "1,1,1",  " 1,1",
                           "1, 1", "0,1", "-1,1", "1,-1", "nan,1", "1,inf", "1e999,1"};
  for (const char* text : refused) {
    error.clear();
    EXPECT_FALSE(OneEuroParameters::parse(text, error)) << text;
    EXPECT_NE(error.find(std::string("\"") + text + "\""), std::string::npos) << error;
    EXPECT_NE(error.find("MIN_CUTOFF"), std::string::npos) << error;
  }
  OneEuroParameters defaults;
  EXPECT_TRUE(defaults.valid());
}

}  // namespace
