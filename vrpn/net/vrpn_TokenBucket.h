// vrpn_TokenBucket: at most `burst` events at once and `perSecond` events a
// second on average. Each event takes a token; tokens come back at
// `perSecond`, up to `burst`. The caller passes the time (a steady clock),
// so tests step it. Single-threaded.

#pragma once
#include <chrono>

class vrpn_TokenBucket {
 public:
  typedef std::chrono::steady_clock Clock;

  // Starts full.
  vrpn_TokenBucket(double perSecond, double burst, Clock::time_point now);

  // Takes a token when one is there: true. False (nothing taken) when the
  // bucket is empty.
  bool take(Clock::time_point now);
  // True when a token is there; takes none.
  bool ready(Clock::time_point now);
  // True when the bucket is full again, so it remembers nothing of past
  // events and a new full bucket would do as well.
  bool full(Clock::time_point now);

 private:
  void refill(Clock::time_point now);

  double d_perSecond;
  double d_burst;
  double d_tokens;
  Clock::time_point d_last;
};
