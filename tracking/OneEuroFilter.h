#pragma once
#include "tracking/OneEuroParameters.h"

// The 1€ filter (Casiez, Roussel and Vogel, CHI 2012) on one number: a
// first-order low-pass filter whose cut-off frequency rises with the signal's
// speed, so that a still signal is smoothed hard and a moving one follows
// with little lag:
//
//   speed   = (value - previous value^) / step   (against the last output)
//   speed^  = lowPass(speed, derivativeCutoff)
//   cutoff  = minCutoff + beta * scale * |speed^|
//   value^  = lowPass(value, cutoff)
//   lowPass(x, f_c): x^ <- x^ + alpha (x - x^), alpha = 1 / (1 + tau / step),
//                    tau = 1 / (2 pi f_c)
//
// The scale, 1 unless the caller gives another with each value, says what
// one unit per second of this signal counts as where BETA is given for
// another unit (PoseSmoother counts depth and roll as the sideways motion
// that moves the camera's spots as fast).
//
// The step is the time between the samples' own stamps, given by the caller.
// A step that is not positive (a repeated or backward stamp) or longer than
// kLongestStep (a gap: the source was lost) restarts the filter at the new
// value instead of dragging the output from a value of before the gap.
//
// Pure arithmetic: no allocation, no exception, no clock. Parameters must be
// valid (OneEuroParameters::valid). Not thread-safe; one owner.
class OneEuroFilter {
 public:
  // Longest step, seconds, that the filter bridges. The Wii Remote samples
  // every 10 ms and reports only changes; 0.25 s is 25 missed samples, long
  // past any stutter of a live source, and a head moving at 0.3 m/s has gone
  // 7.5 cm by then, so blending across it would show a drag from the old
  // pose. At the cut-off frequencies in use the filter would in any case give
  // such a late sample most of its weight (alpha >= 0.6 at 1 Hz).
  static constexpr double kLongestStep = 0.25;

  explicit OneEuroFilter(const OneEuroParameters& parameters);

  // The smoothed value after `value`, taken `step` seconds after the previous
  // one, its speed counted `speedScale` times (0 or more) in the cut-off. The
  // first value, and the first after reset or a gap, is returned as it is.
  double filter(double value, double step, double speedScale = 1.0);

  // Starts again at `value`, with no speed.
  void restart(double value);
  // The next value starts the filter again.
  void reset();

  bool running() const { return d_running; }
  double smoothed() const { return d_smoothed; }
  const OneEuroParameters& parameters() const { return d_parameters; }

  // True when a step of `step` seconds is not bridged: not positive, longer
  // than kLongestStep, or not a number.
  static bool breaksAt(double step);
  // The low-pass weight of a new sample: 1 / (1 + tau / step) with
  // tau = 1 / (2 pi cutoff); 0 for a cut-off of 0.
  static double smoothingFactor(double cutoff, double step);
  // The cut-off for a filtered speed (any unit the parameters are given in).
  static double cutoffFor(const OneEuroParameters& parameters, double speed);

 private:
  OneEuroParameters d_parameters;
  bool d_running = false;
  double d_smoothed = 0;
  double d_speed = 0;  // the filtered speed, units per second, unscaled
};
