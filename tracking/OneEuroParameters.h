#pragma once
#include <optional>
#include <string>
#include <string_view>

// The three numbers of a 1€ filter (OneEuroFilter.h): the cut-off frequency at
// rest, how fast it rises with the signal's speed, and the cut-off of the speed
// estimate. Plain value; copy freely.
//
// Speeds are metres per second for a position and radians per second for an
// orientation: one radian of roll counts as one metre. At a head 1 m from the
// camera both carry about the same noise (one pixel of spot noise is about
// 3.6 mm of depth and 3.6 mrad of roll), so one BETA serves both.
struct OneEuroParameters {
  // The defaults, measured for a head at about 1 m with the Wii Remote's
  // 100 samples per second (bench/README.md, "Smoothing").
  static constexpr double kDefaultMinCutoff = 1.0;
  static constexpr double kDefaultBeta = 1.0;
  static constexpr double kDefaultDerivativeCutoff = 1.0;

  double minCutoff = kDefaultMinCutoff;                // Hz, > 0
  double beta = kDefaultBeta;                          // Hz per (m/s or rad/s), >= 0
  double derivativeCutoff = kDefaultDerivativeCutoff;  // Hz, > 0

  // All finite, minCutoff and derivativeCutoff above 0, beta 0 or more.
  bool valid() const;

  // "MIN_CUTOFF,BETA" (the derivative cut-off keeps its default). Empty, with
  // `error` worded for the user, when the text is not two such numbers.
  static std::optional<OneEuroParameters> parse(std::string_view text, std::string& error);
};
