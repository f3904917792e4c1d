// vrpn_SummaryLine: one diagnostic line per interval at most about events
// that may come by the thousand (datagrams beyond a limit, messages a peer
// may not send). count() each event; flush() writes, when events are
// waiting and the interval since the last line has passed, one line made by
// `format` from their number and the detail of the first of them. The
// first event after a quiet interval is written at the next flush();
// flushNow() writes what waits whatever the time (when the owner goes).
// Single-threaded; the caller passes the time.

#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

class vrpn_SummaryLine {
 public:
  typedef std::chrono::steady_clock Clock;
  typedef std::function<std::string(std::size_t count, const std::string& detail)> Format;

  vrpn_SummaryLine(std::chrono::milliseconds interval, Format format);

  void count(const std::string& detail);
  void flush(Clock::time_point now);
  void flushNow();
  // Events counted since construction.
  std::size_t total() const { return d_total; }

 private:
  std::chrono::milliseconds d_interval;
  Format d_format;
  std::size_t d_total = 0;
  std::size_t d_waiting = 0;
  std::string d_detail;
  bool d_wrote = false;
  Clock::time_point d_lastLine;
};
