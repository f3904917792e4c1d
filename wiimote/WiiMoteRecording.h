// The recording format of the Wii Remote device's analog reports (CSV, one
// report per line), written by the simulator's recorder and read by the
// replay backend:
//
//   # nodvane wiimote recording v1
//   # columns: t_sec,t_usec,n,c0,c1,...,c<n-1>[,extra columns]
//   # optional events: #event t_sec,t_usec,<name>[,value]
//   t_sec,t_usec,n,c0,c1,...
//   1766370001,120034,96,0.875,0.0384615,-0.0769231,1,412,380,3,...
//
// t_sec, t_usec: the report's time stamp (integers, 0 <= t_usec < 1000000);
// n: its channel count (0..128); then up to n channel values in a form that
// reads back to the same double. Missing trailing channels read as 0; columns
// after the n-th are extra (the simulator writes the true head pose there:
// true_x,true_y,true_z,true_qx,true_qy,true_qz,true_qw) and are ignored by
// replay. Blank lines, '#' comments and a header line starting with "t_sec"
// are skipped. "#event" lines name connection changes ("connected",
// "disconnected") or output requests ("sensitivity,4", "rumble,1").
// Pure functions; thread-safe.

#pragma once
#include <string>
#include <string_view>

#include "wiimote/WiiMoteSample.h"

class WiiMoteRecording {
 public:
  enum class Kind { Skip, Data, Event };
  struct Line {
    Kind kind = Kind::Skip;
    WiiMoteSample sample;  // Data: time and channels (channels beyond 96 dropped)
    int channelCount = 0;  // Data: the recorded n
    std::string event;     // Event: its name ("connected", "disconnected", ...)
    std::string value;     // Event: its value, if any
  };

  // Lines longer than this are refused (a reader never holds more).
  static constexpr std::size_t kMaxLineLength = 16384;

  // Parses one line (without its line end; a trailing '\r' is accepted).
  // False with a reason when the line is malformed.
  static bool parseLine(std::string_view text, Line& out, std::string& why);

  // The comment lines and the column header for `channels` channels (1..96);
  // `withTruth` adds the true-pose columns.
  static std::string header(bool withTruth, int channels = nodvane::kWiiMoteChannels);
  // One data line with the first `channels` channels (1..96) as n, ended with '\n'.
  static std::string formatLine(const WiiMoteSample& sample, bool withTruth, int channels = nodvane::kWiiMoteChannels);
  // Shortest text that reads back to the same double.
  static std::string formatValue(double value);
};
