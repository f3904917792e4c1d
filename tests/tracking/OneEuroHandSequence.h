#pragma once
// A 1€ filter sequence worked out by hand, shared by the filter's and the
// pose smoother's tests.
#include "tracking/OneEuroParameters.h"

namespace one_euro_test {

constexpr double kTwoPi = 6.283185307179586476925;

// Cut-offs chosen so that the weights come out as simple fractions: with
// 2 pi f_c = 100 + |speed^| (speed^ in units per second) a step of 10 ms
// gives r = 2 pi f_c step and alpha = r / (1 + r).
inline OneEuroParameters handParameters() {
  OneEuroParameters p;
  p.minCutoff = 100 / kTwoPi;
  p.beta = 1 / kTwoPi;
  p.derivativeCutoff = 100 / kTwoPi;
  return p;
}

struct HandStep {
  long stepUsec;  // since the previous value (the first: none)
  double value, expected;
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
constexpr HandStep kHandSequence[] = {{0, 0, 0}, {10000, 2, 4.0 / 3}, {10000, 2, 26.0 / 15}, {5000, 1, 1.44}};

}  // namespace one_euro_test
