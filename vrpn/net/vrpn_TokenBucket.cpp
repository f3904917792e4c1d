/*
 * Refills lazily: each query first credits the time since d_last, so no timer is needed.
 */
#include "vrpn/net/vrpn_TokenBucket.h"

vrpn_TokenBucket::vrpn_TokenBucket(double perSecond, double burst, Clock::time_point now)
    : d_perSecond(perSecond), d_burst(burst), d_tokens(burst), d_last(now) {}

void vrpn_TokenBucket::refill(Clock::time_point now) {
  // A clock that seems to go back (times from different callers) adds nothing.
  if (now <= d_last) return;
  // Fractions are kept: at 10 per second, 250 ms adds 2.5 tokens, enough for two takes with 0.5
  // left over.
  d_tokens += std::chrono::duration<double>(now - d_last).count() * d_perSecond;
  if (d_tokens > d_burst) d_tokens = d_burst;
  d_last = now;
}

bool vrpn_TokenBucket::take(Clock::time_point now) {
  refill(now);
  if (d_tokens < 1.0) return false;
  d_tokens -= 1.0;
  return true;
}

bool vrpn_TokenBucket::ready(Clock::time_point now) {
  refill(now);
  return d_tokens >= 1.0;
}

bool vrpn_TokenBucket::full(Clock::time_point now) {
  refill(now);
  return d_tokens >= d_burst;
}
