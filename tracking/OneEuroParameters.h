#pragma once
#include <optional>
#include <string>
#include <string_view>

// The three numbers of a 1€ filter (OneEuroFilter.h): the cut-off frequency at
// rest, how fast it rises with the signal's speed, and the cut-off of the speed
// estimate. Plain value; copy freely.
//
// Speeds are metres per second for a position and radians per second for an
// orientation. PoseSmoother counts depth and angular speeds as the sideways
// ones that move the camera's spots as fast (PoseSmoother::SpeedScaling), so
// that BETA means about the same for every part of a head pose: Hz per m/s of
// sideways motion.
struct OneEuroParameters {
  // The defaults, chosen by measurement for a head at about 1 m with the Wii
  // Remote's 100 samples per second (bench/README.md, "Smoothing"): at rest
  // the jitter of x, depth and roll drops at least 5 times, and a sway at
  // 0.3 m/s lags by at most 15 ms in x and in roll.
  static constexpr double kDefaultMinCutoff = 0.1;
  static constexpr double kDefaultBeta = 95.0;
  static constexpr double kDefaultDerivativeCutoff = 0.5;

  double minCutoff = kDefaultMinCutoff;                // Hz, > 0
  double beta = kDefaultBeta;                          // Hz per (m/s or rad/s), >= 0
  double derivativeCutoff = kDefaultDerivativeCutoff;  // Hz, > 0

  // All finite, minCutoff and derivativeCutoff above 0, beta 0 or more.
  bool valid() const;

  // "MIN_CUTOFF,BETA" (the derivative cut-off keeps its default). Empty, with
  // `error` worded for the user, when the text is not two such numbers.
  static std::optional<OneEuroParameters> parse(std::string_view text, std::string& error);
};
