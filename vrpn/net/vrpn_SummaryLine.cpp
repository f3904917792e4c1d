/*
 * Counts events and writes the waiting ones as one line, flush() checking the interval before it
 * hands over to flushNow(), which resets the count.
 */
#include "vrpn/net/vrpn_SummaryLine.h"

#include "base/Diagnostics.h"

vrpn_SummaryLine::vrpn_SummaryLine(std::chrono::milliseconds interval, Format format)
    : d_interval(interval), d_format(std::move(format)) {}

void vrpn_SummaryLine::count(const std::string& detail) {
  ++d_total;
  // Only the first waiting event's detail is kept.
  if (d_waiting++ == 0) d_detail = detail;
}

void vrpn_SummaryLine::flush(Clock::time_point now) {
  if (d_waiting == 0 || (d_wrote && now - d_lastLine < d_interval)) return;
  d_wrote = true;
  d_lastLine = now;
  flushNow();
}

void vrpn_SummaryLine::flushNow() {
  if (d_waiting == 0) return;
  nodvane::writeDiagnosticLine(d_format(d_waiting, d_detail));
  d_waiting = 0;
  d_detail.clear();
}
