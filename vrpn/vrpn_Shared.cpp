/*
 * Does arithmetic on struct timeval values, sleeps in real time and swaps doubles to and from
 * network order. Sum, difference, scaling and conversion from milliseconds each build a raw result
 * and pass it through vrpn_TimevalNormalize, so carries and signs are settled in one place. The
 * comparisons and durations read their arguments as given. No function here keeps state between
 * calls.
 */
#include "vrpn_Shared.h"

#include <cerrno>
#include <cmath>
#include <ctime>

#include "vrpn/wire/vrpn_WireConstants.h"

const char* vrpn_MAGIC = vrpn_COOKIE_MAGIC;

const char* vrpn_version_string() { return vrpn_COOKIE_VERSION " (Nodvane VRPN-compatible layer)"; }

namespace {
const long kMicros = 1000000L;
}  // namespace

void vrpn_SleepMsecs(double dMsecs) {
  // Written as a negation so that NaN returns here too, along with zero and negative times.
  if (!(dMsecs > 0)) return;
  double whole = std::floor(dMsecs / 1000.0);
  struct timespec req;
  req.tv_sec = static_cast<time_t>(whole);
  req.tv_nsec = static_cast<long>((dMsecs - whole * 1000.0) * 1e6);
  // Rounding can bring the fraction up to a full second, which nanosleep rejects with EINVAL.
  if (req.tv_nsec >= 1000000000L) req.tv_nsec = 999999999L;
  struct timespec rem;
  while (nanosleep(&req, &rem) == -1 && errno == EINTR) req = rem;
}

struct timeval vrpn_TimevalNormalize(const struct timeval& in) {
  struct timeval tv = in;
  // Division and remainder both truncate toward zero, so -1500000 us becomes -1 s and -500000 us.
  if (tv.tv_usec >= kMicros || tv.tv_usec <= -kMicros) {
    tv.tv_sec += tv.tv_usec / kMicros;
    tv.tv_usec %= kMicros;
  }
  // Same sign for both fields, as VRPN keeps them.
  if (tv.tv_sec > 0 && tv.tv_usec < 0) {
    tv.tv_sec -= 1;
    tv.tv_usec += kMicros;
  } else if (tv.tv_sec < 0 && tv.tv_usec > 0) {
    tv.tv_sec += 1;
    tv.tv_usec -= kMicros;
  }
  return tv;
}

struct timeval vrpn_TimevalSum(const struct timeval& tv1, const struct timeval& tv2) {
  struct timeval r;
  r.tv_sec = tv1.tv_sec + tv2.tv_sec;
  r.tv_usec = tv1.tv_usec + tv2.tv_usec;
  return vrpn_TimevalNormalize(r);
}

// For 2.1 s - 1.9 s the raw fields are 1 and -800000; normalizing borrows a second and gives 0 and
// 200000.
struct timeval vrpn_TimevalDiff(const struct timeval& tv1, const struct timeval& tv2) {
  struct timeval r;
  r.tv_sec = tv1.tv_sec - tv2.tv_sec;
  r.tv_usec = tv1.tv_usec - tv2.tv_usec;
  return vrpn_TimevalNormalize(r);
}

struct timeval vrpn_TimevalScale(const struct timeval& tv, double scale) {
  double us = (static_cast<double>(tv.tv_sec) * 1e6 + static_cast<double>(tv.tv_usec)) * scale;
  struct timeval r;
  r.tv_sec = static_cast<time_t>(std::trunc(us / 1e6));
  // Rounding may yield a full 1000000 us, which normalizing carries into the seconds.
  r.tv_usec = static_cast<suseconds_t>(std::llround(us - static_cast<double>(r.tv_sec) * 1e6));
  return vrpn_TimevalNormalize(r);
}

// Expects normalized arguments: {0, 1500000} would not count as greater than {1, 0}.
bool vrpn_TimevalGreater(const struct timeval& tv1, const struct timeval& tv2) {
  if (tv1.tv_sec != tv2.tv_sec) return tv1.tv_sec > tv2.tv_sec;
  return tv1.tv_usec > tv2.tv_usec;
}

bool vrpn_TimevalEqual(const struct timeval& tv1, const struct timeval& tv2) {
  return tv1.tv_sec == tv2.tv_sec && tv1.tv_usec == tv2.tv_usec;
}

double vrpn_TimevalMsecs(const struct timeval& tv) {
  return static_cast<double>(tv.tv_sec) * 1000.0 + static_cast<double>(tv.tv_usec) / 1000.0;
}

struct timeval vrpn_MsecsTimeval(const double dMsecs) {
  struct timeval r;
  double secs = std::trunc(dMsecs / 1000.0);
  r.tv_sec = static_cast<time_t>(secs);
  r.tv_usec = static_cast<suseconds_t>(std::llround((dMsecs - secs * 1000.0) * 1000.0));
  return vrpn_TimevalNormalize(r);
}

unsigned long vrpn_TimevalDuration(struct timeval endT, struct timeval startT) {
  // Widened before multiplying, so a 32-bit long cannot overflow.
  long long us = (static_cast<long long>(endT.tv_sec) - startT.tv_sec) * kMicros +
                 (static_cast<long long>(endT.tv_usec) - startT.tv_usec);
  return us < 0 ? 0UL : static_cast<unsigned long>(us);
}

// Stays negative when endT is earlier, unlike vrpn_TimevalDuration.
double vrpn_TimevalDurationSeconds(struct timeval endT, struct timeval startT) {
  return (static_cast<double>(endT.tv_sec) - static_cast<double>(startT.tv_sec)) +
         (static_cast<double>(endT.tv_usec) - static_cast<double>(startT.tv_usec)) / 1e6;
}

// Reversing bytes is its own inverse, so both directions share one helper.
vrpn_float64 vrpn_htond(vrpn_float64 d) { return vrpn_detail::byteswap_if_little(d); }
vrpn_float64 vrpn_ntohd(vrpn_float64 d) { return vrpn_detail::byteswap_if_little(d); }
