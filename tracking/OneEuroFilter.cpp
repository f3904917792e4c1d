/*
 * Smooths a stream of numbers one sample at a time; filter updates the speed estimate before the
 * value, because the value's cut-off is computed from that fresh estimate.
 */
#include "tracking/OneEuroFilter.h"

#include <cmath>

namespace {

const double kTwoPi = 6.283185307179586476925;

}  // namespace

OneEuroFilter::OneEuroFilter(const OneEuroParameters& parameters) : d_parameters(parameters) {}

double OneEuroFilter::filter(double value, double step, double speedScale) {
  if (!d_running || breaksAt(step)) {
    restart(value);
    return d_smoothed;
  }
  // The speed against the last smoothed value, as the filter is published.
  const double speed = (value - d_smoothed) / step;
  d_speed += smoothingFactor(d_parameters.derivativeCutoff, step) * (speed - d_speed);
  d_smoothed += smoothingFactor(cutoffFor(d_parameters, speedScale * d_speed), step) * (value - d_smoothed);
  return d_smoothed;
}

void OneEuroFilter::restart(double value) {
  d_running = true;
  d_smoothed = value;
  d_speed = 0;
}

// Clears just the flag, so smoothed() still gives the old output until the next filter call
// restarts.
void OneEuroFilter::reset() { d_running = false; }

// Negating the accepted range makes a NaN step, which fails both comparisons, count as a break.
bool OneEuroFilter::breaksAt(double step) { return !(step > 0 && step <= kLongestStep); }

double OneEuroFilter::smoothingFactor(double cutoff, double step) {
  // 1 / (1 + tau / step) written without dividing by the cut-off.
  const double r = kTwoPi * cutoff * step;
  // At 1 Hz and 0.01 s, r is about 0.063 and the weight about 0.059.
  return r / (1.0 + r);
}

double OneEuroFilter::cutoffFor(const OneEuroParameters& parameters, double speed) {
  return parameters.minCutoff + parameters.beta * std::fabs(speed);
}
