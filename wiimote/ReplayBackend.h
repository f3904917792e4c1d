// A Wii Remote played back from a recording (WiiMoteRecording format), one
// sample per data line, never re-filtered (a repeated line is reported again).
//
// The recording must be a regular file (or a link to one): a directory, a
// named pipe, a device or a socket is refused when the backend is made,
// without waiting on it (a named pipe with no writer does not block), and
// isOpen() says what the path is. The file is read while playing, one line at
// a time on the device's thread, never all at once: a recording of any size
// starts at once, and a stop is seen between any two lines and every 4 KiB
// within a line, so however long the file and however many of its lines are
// malformed, connect() and poll() return soon after `stop` is requested. A
// stop is for good: the line being read when it came is dropped.
//
// Malformed lines are skipped; the first kReportedBadLines of them are
// reported on standard error with their line number, and when there were more,
// one line gives their total at the end of the first pass (or, when the
// replay ends before that, when the backend is deleted). Later passes of a
// loop report nothing. "#event" lines "disconnected" and "connected" drive
// the connection state; output request events are ignored.
//
// Stamps: the recorded ones, or the replay's start plus the recorded offset;
// each further pass of a loop is shifted to begin 10 ms after the latest stamp
// of the pass before, so stamps keep rising across the loop. A report's time
// goes out as 32-bit seconds (kLatestStampMicros at most): a stamp beyond that
// is never published; the replay ends at that line (a loop ends there as with
// AtEnd::Stop), saying so once.
// Threading: as every backend (WiiMoteBackend.h).

#pragma once
#include <chrono>
#include <iosfwd>
#include <memory>
#include <string>

#include "wiimote/WiiMoteBackend.h"
#include "wiimote/WiiMoteRecording.h"

namespace nodvane {
class RegularFile;
}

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
  // Malformed lines reported one by one; the rest are only counted.
  static constexpr long kReportedBadLines = 10;
  // The latest stamp a report can carry, in microseconds since the epoch
  // (2038-01-19 03:14:07.999999 UTC): its seconds go out as a signed 32-bit number.
  static constexpr long long kLatestStampMicros = 2147483647LL * 1000000 + 999999;

  // Reads NODVANE_REPLAY_SPEED (realtime | fast), NODVANE_REPLAY_END
  // (stop | loop | disconnect), NODVANE_REPLAY_STAMPS (recorded | now); a bad
  // value is reported on `err` and its default kept.
  static Options optionsFromEnvironment(const std::string& path, std::ostream& err);

  // Opens the file (never blocks on it); reads nothing yet.
  explicit ReplayBackend(const Options& options);
  // Writes the count of malformed lines if the first pass was cut short.
  ~ReplayBackend() override;
  // False when the file cannot be read; the second form also gives the reason
  // in `error` (emptied when the file is readable), e.g. "a named pipe
  // (FIFO), not a regular file".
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
  enum class Read { Line, End, Stopped };
  // Reads the next data or event line.
  Read nextLine(WiiMoteRecording::Line& line, WiiMoteStop& stop);
  Read readRawLine(std::string& text, bool& tooLong, WiiMoteStop& stop);
  void reportBadLine(const std::string& why);
  // Opens the file again for the next pass of a loop; false (said once) when it cannot.
  bool rewind();
  // rewind(), and the stamps of the next pass shifted past those of this one.
  bool loopAgain();
  // What happens at the end now: a loop that cannot go on stays at its end.
  AtEnd atEnd() const;
  // Waits until the line stamped `stamp` is due (real time only).
  bool waitFor(const struct timeval& stamp, WiiMoteStop& stop);
  struct timeval publishedStamp(const struct timeval& recorded) const;

  Options d_options;
  std::unique_ptr<nodvane::RegularFile> d_file;
  std::string d_openError;
  long d_lineNumber = 0;
  bool d_firstPass = true;
  bool d_firstPassDone = false;  // the first pass reached the end of the file
  long d_badLines = 0;           // malformed lines of the first pass
  bool d_cannotLoop = false;     // the file could not be opened again
  bool d_stampsEnded = false;    // a stamp beyond kLatestStampMicros was reached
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
  struct timeval d_lastStamp {};     // of the line paced last, loop offset included
  long long d_latestMicros = 0;      // latest stamp published, loop offset included
};
