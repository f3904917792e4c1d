/*
 * Plays a recording as if it were a live remote. connect() reads ahead to a "connected" event or
 * the first data line, and poll() then delivers samples at the recorded pace until a
 * "disconnected" event or the end of the file. Both fetch lines through nextLine(), which first
 * returns a line that was read but not yet used. The file position, last stamp and loop offset
 * survive a disconnect, so a new connection resumes where the previous one stopped.
 */
#include "wiimote/ReplayBackend.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "base/Diagnostics.h"

namespace {

long long micros(const struct timeval& tv) { return static_cast<long long>(tv.tv_sec) * 1000000 + tv.tv_usec; }

// Division truncates towards zero, so a negative remainder borrows a second: -1 becomes -1 s and
// 999999 us.
struct timeval fromMicros(long long us) {
  struct timeval tv;
  tv.tv_sec = static_cast<time_t>(us / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
  if (tv.tv_usec < 0) {
    tv.tv_usec += 1000000;
    tv.tv_sec -= 1;
  }
  return tv;
}

// An unset or empty variable leaves `out` alone without a message. The list of names for the
// message is built while comparing, so it is complete once nothing has matched.
template <typename E>
void choose(const char* name, std::initializer_list<std::pair<const char*, E>> names, E& out, std::ostream& err) {
  const char* text = std::getenv(name);
  if (!text || !*text) return;
  std::string list;
  for (const auto& [n, value] : names) {
    if (!std::strcmp(text, n)) {
      out = value;
      return;
    }
    list += list.empty() ? n : std::string(" | ") + n;
  }
  err << "vrpn_WiiMote: " << name << "=\"" << text << "\" is not one of " << list << "; using the default" << std::endl;
}

}  // namespace

ReplayBackend::Options ReplayBackend::optionsFromEnvironment(const std::string& path, std::ostream& err) {
  Options o;
  o.path = path;
  choose<Speed>("NODVANE_REPLAY_SPEED", {{"realtime", Speed::RealTime}, {"fast", Speed::Fast}}, o.speed, err);
  choose<AtEnd>("NODVANE_REPLAY_END", {{"stop", AtEnd::Stop}, {"loop", AtEnd::Loop}, {"disconnect", AtEnd::Disconnect}},
                o.atEnd, err);
  choose<Stamps>("NODVANE_REPLAY_STAMPS", {{"recorded", Stamps::Recorded}, {"now", Stamps::Now}}, o.stamps, err);
  return o;
}

ReplayBackend::ReplayBackend(const Options& options) : d_options(options) {
  d_in.open(d_options.path, std::ios::in | std::ios::binary);
  if (!d_in.is_open()) {
    // A failed stream open need not set errno, hence the fallback.
    d_openError = std::strerror(errno ? errno : ENOENT);
  } else {
    // A directory opens but cannot be read.
    d_in.peek();
    if (d_in.bad()) d_openError = "cannot be read";
    // Peeking at an empty file sets the end-of-file flag, which would otherwise stay on the
    // stream.
    d_in.clear();
  }
  gettimeofday(&d_startWall, nullptr);
}

bool ReplayBackend::isOpen(std::string& error) const {
  error = d_openError;
  return d_openError.empty();
}

// Reads the stream buffer directly and returns false only when not a single character was left, so
// a last line without a newline still counts.
bool ReplayBackend::readRawLine(std::string& text, bool& tooLong) {
  text.clear();
  tooLong = false;
  std::streambuf* buf = d_in.rdbuf();
  bool any = false;
  for (;;) {
    const int c = buf->sbumpc();
    if (c == std::char_traits<char>::eof()) break;
    any = true;
    if (c == '\n') break;
    // Stores at most kMaxLineLength + 1 characters but consumes the whole line, so memory stays
    // bounded and the next call starts on a fresh line.
    if (text.size() <= WiiMoteRecording::kMaxLineLength)
      text.push_back(static_cast<char>(c));
    else
      tooLong = true;
  }
  return any;
}

bool ReplayBackend::nextLine(WiiMoteRecording::Line& line) {
  if (d_pending) {
    line = d_pendingLine;
    d_pending = false;
    return true;
  }
  std::string text, why;
  bool tooLong = false;
  while (readRawLine(text, tooLong)) {
    ++d_lineNumber;
    bool ok = !tooLong && WiiMoteRecording::parseLine(text, line, why);
    if (tooLong) why = "line too long";
    if (!ok) {
      if (d_firstPass) {
        nodvane::writeDiagnosticLinef("vrpn_WiiMote: replay file \"%s\" line %ld: %s; line skipped",
                                      d_options.path.c_str(), d_lineNumber, why.c_str());
      }
      continue;
    }
    if (line.kind != WiiMoteRecording::Kind::Skip) return true;
  }
  return false;
}

// Line numbers restart with the file, and clearing d_firstPass silences messages about lines
// already reported.
bool ReplayBackend::rewind() {
  d_in.clear();
  d_in.seekg(0);
  d_lineNumber = 0;
  d_firstPass = false;
  return static_cast<bool>(d_in);
}

// With Stamps::Now, a replay started at 1000 s whose first data stamp is 50 s publishes a line
// recorded at 52 s as 1002 s. poll() sets d_firstStamp before calling this.
struct timeval ReplayBackend::publishedStamp(const struct timeval& recorded) const {
  if (d_options.stamps == Stamps::Recorded) return fromMicros(micros(recorded) + d_loopOffsetMicros);
  return fromMicros(micros(d_startWall) + micros(recorded) - micros(d_firstStamp) + d_loopOffsetMicros);
}

// Returns false when a stop cut the wait short. Each gap is added to the previous due time, not to
// the current time, so slow processing does not accumulate as drift. The first line only sets the
// reference; a backward stamp counts as no gap, and a 60 s gap is shortened to 10 s.
bool ReplayBackend::waitFor(const struct timeval& recorded, WiiMoteStop& stop) {
  const long long stamp = micros(recorded) + d_loopOffsetMicros;
  if (d_options.speed == Speed::Fast) {
    d_lastStamp = fromMicros(stamp);
    return !stop.requested();
  }
  if (!d_haveBase) {
    d_haveBase = true;
    d_baseTime = Clock::now();
  } else {
    long long gap = stamp - micros(d_lastStamp);
    if (gap < 0) gap = 0;
    if (gap > static_cast<long long>(kMaxGapSeconds * 1e6)) gap = static_cast<long long>(kMaxGapSeconds * 1e6);
    d_baseTime += std::chrono::microseconds(gap);
  }
  // Updated before sleeping: if the wait is interrupted and the same line comes again, its gap is
  // 0 and only the remaining time is waited.
  d_lastStamp = fromMicros(stamp);
  const double wait = std::chrono::duration<double>(d_baseTime - Clock::now()).count();
  return wait <= 0 || stop.sleepFor(wait);
}

bool ReplayBackend::connect(WiiMoteStop& stop) {
  if (!isOpen() || d_finished) return false;
  WiiMoteRecording::Line line;
  int rewinds = 0;
  while (!stop.requested()) {
    if (!nextLine(line)) {
      if (d_options.atEnd == AtEnd::Disconnect) {
        d_finished = true;
        return false;
      }
      // One rewind per call is enough to show that the file holds neither data nor a "connected"
      // event; without the count an empty looping file would spin here.
      if (d_options.atEnd == AtEnd::Stop || rewinds++ > 0 || !rewind()) {
        d_connected = true;  // nothing more to play: a remote that stays still
        return true;
      }
      continue;
    }
    // Data without a preceding "connected" event implies a connection. The line is kept for
    // poll(), which does the waiting for it.
    if (line.kind == WiiMoteRecording::Kind::Data) {
      d_pendingLine = line;
      d_pending = true;
      d_connected = true;
      return true;
    }
    if (line.event == "connected") {
      if (!waitFor(line.sample.time, stop)) return false;
      d_connected = true;
      return true;
    }
  }
  return false;
}

bool ReplayBackend::poll(std::vector<WiiMoteSample>& out, WiiMoteStop& stop) {
  if (!d_connected) return false;
  WiiMoteRecording::Line line;
  // In fast mode take a handful of lines per call; in real time, one.
  const int batch = d_options.speed == Speed::Fast ? 32 : 1;
  for (int taken = 0; taken < batch && !stop.requested();) {
    if (!nextLine(line)) {
      switch (d_options.atEnd) {
        case AtEnd::Stop: stop.sleepFor(0.01); return true;
        case AtEnd::Disconnect:
          d_finished = true;
          d_connected = false;
          return false;
        case AtEnd::Loop:
          if (!d_haveFirstStamp) {  // no data at all: nothing to loop over
            stop.sleepFor(0.01);
            return true;
          }
          // The next pass continues one sample interval after this one ended.
          d_loopOffsetMicros = micros(d_lastStamp) + 10000 - micros(d_firstStamp);
          rewind();
          return true;
      }
    }
    if (line.kind == WiiMoteRecording::Kind::Data) {
      if (!d_haveFirstStamp) {
        d_firstStamp = line.sample.time;
        d_haveFirstStamp = true;
      }
      if (!waitFor(line.sample.time, stop)) {
        // Stopped while waiting: keep the line for a later call.
        d_pendingLine = line;
        d_pending = true;
        return true;
      }
      WiiMoteSample s = line.sample;
      s.time = publishedStamp(line.sample.time);
      s.forceReport = true;
      out.push_back(s);
      ++taken;
    } else if (line.event == "disconnected") {
      if (!waitFor(line.sample.time, stop)) {
        d_pendingLine = line;
        d_pending = true;
        return true;
      }
      d_connected = false;
      return false;
    }
  }
  return true;
}
