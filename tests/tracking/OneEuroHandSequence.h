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

// By hand, the speed taken against the last smoothed value x^:
//  1. 0 at the start: 0.
//  2. +10 ms, 2: speed (2 - 0) / 0.01 = 200, speed^ = 0 + 1/2 (200 - 0) =
//     100, r = 2, alpha 2/3: 0 + 2/3 (2 - 0) = 4/3.
//  3. +10 ms, 2: speed (2 - 4/3) / 0.01 = 200/3, speed^ = 100 + 1/2 (200/3 -
//     100) = 250/3, r = (100 + 250/3) 0.01 = 11/6, alpha 11/17:
//     4/3 + 11/17 (2 - 4/3) = 30/17.
//  4. +5 ms, 1: derivative alpha 1/3 (r = 0.5); speed (1 - 30/17) / 0.005 =
//     -2600/17, speed^ = 250/3 + 1/3 (-2600/17 - 250/3) = 700/153,
//     r = (100 + 700/153) 0.005 = 80/153, alpha 80/233:
//     30/17 + 80/233 (1 - 30/17) = 350/233.
// (Taking the speed against the last raw value instead gives 26/15 at step 3
// and 1.44 at step 4.)
constexpr double kHandLast = 350.0 / 233;
constexpr HandStep kHandSequence[] = {{0, 0, 0}, {10000, 2, 4.0 / 3}, {10000, 2, 30.0 / 17}, {5000, 1, kHandLast}};

}  // namespace one_euro_test
