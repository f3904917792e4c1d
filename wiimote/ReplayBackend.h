// A Wii Remote played back from a recording (WiiMoteRecording format), one
// sample per data line, never re-filtered (a repeated line is reported again).
// Malformed lines are reported on standard error with their line number and
// skipped (reported on the first pass only). "#event" lines "disconnected" and
// "connected" drive the connection state; output request events are ignored.
// Threading: as every backend (WiiMoteBackend.h).
#ifndef NODVANE_REPLAY_BACKEND_H
#define NODVANE_REPLAY_BACKEND_H

#include <chrono>
#include <fstream>
#include <iosfwd>
#include <string>

#include "wiimote/WiiMoteBackend.h"
#include "wiimote/WiiMoteRecording.h"

class ReplayBackend : public WiiMoteBackend {
 public:
  enum class Speed { RealTime, Fast };          // by the recorded gaps, or as fast as the device takes them
  enum class AtEnd { Stop, Loop, Disconnect };  // stay connected, start again, or go away for good
  enum class Stamps { Recorded, Now };          // recorded stamps, or the replay's start plus the recorded offset
  struct Options {
    std::string path;
    Speed speed = Speed::RealTime;
    AtEnd atEnd = AtEnd::Stop;
    Stamps stamps = Stamps::Recorded;
  };

  // Longest gap between two lines that real-time replay waits for; a longer
  // recorded gap is shortened to this.
  static constexpr double kMaxGapSeconds = 10.0;

  // Reads NODVANE_REPLAY_SPEED (realtime | fast), NODVANE_REPLAY_END
  // (stop | loop | disconnect), NODVANE_REPLAY_STAMPS (recorded | now); a bad
  // value is reported on `err` and its default kept.
  static Options optionsFromEnvironment(const std::string& path, std::ostream& err);

  explicit ReplayBackend(const Options& options);
  // False when the file cannot be read; the second form also gives the reason
  // in `error` (emptied when the file is readable).
  bool isOpen() const { return d_openError.empty(); }
  bool isOpen(std::string& error) const;

  bool connect(WiiMoteStop& stop) override;
  bool poll(std::vector<WiiMoteSample>& out, WiiMoteStop& stop) override;
  void disconnect() override { d_connected = false; }
  void setRumble(bool) override {}
  void setSensitivity(int) override {}
  double retryPauseSeconds() const override { return 0.05; }
  bool lossless() const override { return true; }
  std::string describe() const override { return "replay:" + d_options.path; }

 private:
  using Clock = std::chrono::steady_clock;
  // Reads the next data or event line (false at the end of the file).
  bool nextLine(WiiMoteRecording::Line& line);
  bool readRawLine(std::string& text, bool& tooLong);
  bool rewind();
  // Waits until the line stamped `stamp` is due (real time only).
  bool waitFor(const struct timeval& stamp, WiiMoteStop& stop);
  struct timeval publishedStamp(const struct timeval& recorded) const;

  Options d_options;
  std::ifstream d_in;
  std::string d_openError;
  long d_lineNumber = 0;
  bool d_firstPass = true;
  bool d_connected = false;
  bool d_finished = false;  // AtEnd::Disconnect reached
  bool d_pending = false;   // d_pendingLine is read but not yet used
  WiiMoteRecording::Line d_pendingLine;
  bool d_haveBase = false;  // pacing reference
  Clock::time_point d_baseTime;
  struct timeval d_startWall {};
  struct timeval d_firstStamp {};
  bool d_haveFirstStamp = false;
  long long d_loopOffsetMicros = 0;  // added to stamps in later passes
  struct timeval d_lastStamp {};
};

#endif
