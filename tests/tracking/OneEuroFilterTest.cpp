// The 1€ filter on one number against a sequence worked out by hand, its
// restarts, and the parameters' parsing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tracking/OneEuroFilter.h"
#include "tracking/OneEuroParameters.h"

namespace {

const double kTwoPi = 6.283185307179586476925;

// Cut-offs chosen so that the weights come out as simple fractions: with
// 2 pi f_c = 100 + |speed^| (speed^ in units per second) a step of 10 ms
// gives r = 2 pi f_c step and alpha = r / (1 + r).
OneEuroParameters handParameters() {
  OneEuroParameters p;
  p.minCutoff = 100 / kTwoPi;
  p.beta = 1 / kTwoPi;
  p.derivativeCutoff = 100 / kTwoPi;
  return p;
}

struct Step {
  double step, value, expected;
};

// By hand:
//  1. 0 at the start: 0.
//  2. +10 ms, 2: speed 200, speed^ = 0 + 1/2 (200 - 0) = 100, r = 2,
//     alpha 2/3: 0 + 2/3 (2 - 0) = 4/3.
//  3. +10 ms, 2: speed 0, speed^ = 100 + 1/2 (0 - 100) = 50, r = 1.5,
//     alpha 0.6: 4/3 + 0.6 (2 - 4/3) = 26/15.
//  4. +5 ms, 1: derivative alpha 1/3 (r = 0.5); speed -200, speed^ =
//     50 + 1/3 (-200 - 50) = -100/3, r = (100 + 100/3) 0.005 = 2/3,
//     alpha 0.4: 26/15 + 0.4 (1 - 26/15) = 1.44.
const Step kHandSequence[] = {{0, 0, 0}, {0.01, 2, 4.0 / 3}, {0.01, 2, 26.0 / 15}, {0.005, 1, 1.44}};

TEST(OneEuroFilter, FollowsTheSequenceWorkedOutByHand) {
  OneEuroFilter filter(handParameters());
  for (const Step& s : kHandSequence) {
    EXPECT_NEAR(filter.filter(s.value, s.step), s.expected, 1e-12) << "value " << s.value;
  }
  EXPECT_NEAR(filter.smoothed(), 1.44, 1e-12);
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

  const char* refused[] = {"",     "1",      "1,",    ",1",  "a,1",   "1,b",      "1,1,1", " 1,1",
                           "1, 1", "0,1",    "-1,1",  "1,-1", "nan,1", "1,inf",    "1e999,1"};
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
