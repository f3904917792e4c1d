/*
 * Feeds a recording to the device as if a remote were sending it. Characters become raw lines in
 * readRawLine() and parsed lines in nextLine(); connect() and poll() both draw on those, sharing
 * one position in the file. connect() reads until it finds a sign of a connection, then poll()
 * hands out samples until an event or the end of the file changes the state. A line taken too
 * early is parked in d_pendingLine and comes out first next time. d_loopOffsetMicros, changed only
 * between passes, shifts pacing and published stamps alike.
 */
#include "wiimote/ReplayBackend.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "base/Diagnostics.h"
#include "base/RegularFile.h"

namespace {

long long micros(const struct timeval& tv) { return static_cast<long long>(tv.tv_sec) * 1000000 + tv.tv_usec; }

struct timeval fromMicros(long long us) {
  struct timeval tv;
  tv.tv_sec = static_cast<time_t>(us / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
  // Division truncates towards zero, so a negative time leaves a negative remainder to borrow for:
  // -1 gives 0 s and -1 us, then -1 s and 999999 us.
  if (tv.tv_usec < 0) {
    tv.tv_usec += 1000000;
    tv.tv_sec -= 1;
  }
  return tv;
}

// `out` keeps its default when the variable is unset, empty or matches no name exactly (case
// counts); only the last is reported, with the names collected on the way.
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

// The recording at `path` open for reading, or NULL with the reason in `why`.
// Never waits on what the path names.
std::unique_ptr<nodvane::RegularFile> openRecording(const std::string& path, std::string& why) {
  auto file = std::make_unique<nodvane::RegularFile>(path);
  why = file->reason();
  if (file->isOpen()) return file;
  return nullptr;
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
  d_file = openRecording(d_options.path, d_openError);
  gettimeofday(&d_startWall, nullptr);
}

ReplayBackend::~ReplayBackend() {
  // Nothing is owed when nextLine() reached the end of the first pass and gave the total itself,
  // or when every malformed line was already printed singly.
  if (d_firstPassDone || d_badLines <= kReportedBadLines) return;
  nodvane::writeDiagnosticLinef(
      "vrpn_WiiMote: replay file \"%s\": %ld malformed lines skipped in the %ld lines read before the replay ended "
      "(the first %ld are shown above)",
      d_options.path.c_str(), d_badLines, d_lineNumber, kReportedBadLines);
}

bool ReplayBackend::isOpen(std::string& error) const {
  error = d_openError;
  return d_openError.empty();
}

// A last line without a newline still counts as a line, and an empty line is a Line with empty
// text; End means that not one character was left.
ReplayBackend::Read ReplayBackend::readRawLine(std::string& text, bool& tooLong, WiiMoteStop& stop) {
  text.clear();
  tooLong = false;
  if (!d_file) return Read::End;
  if (stop.requested()) return Read::Stopped;
  bool any = false;
  for (std::size_t taken = 1;; ++taken) {
    const int c = d_file->sbumpc();
    if (c == std::char_traits<char>::eof()) break;
    any = true;
    if (c == '\n') break;
    // Characters past the limit are consumed but not stored, so memory stays bounded and the next
    // call still starts at the next line.
    if (text.size() <= WiiMoteRecording::kMaxLineLength)
      text.push_back(static_cast<char>(c));
    else
      tooLong = true;
    if (taken % 4096 == 0 && stop.requested()) return Read::Stopped;
  }
  return any ? Read::Line : Read::End;
}

void ReplayBackend::reportBadLine(const std::string& why) {
  if (!d_firstPass) return;
  if (++d_badLines <= kReportedBadLines) {
    nodvane::writeDiagnosticLinef("vrpn_WiiMote: replay file \"%s\" line %ld: %s; line skipped", d_options.path.c_str(),
                                  d_lineNumber, why.c_str());
  }
}

ReplayBackend::Read ReplayBackend::nextLine(WiiMoteRecording::Line& line, WiiMoteStop& stop) {
  if (d_pending) {
    line = d_pendingLine;
    d_pending = false;
    return Read::Line;
  }
  // Makes the end permanent although the file may hold more lines. On a first pass this leaves
  // d_firstPassDone unset, so the destructor still gives the total of malformed lines.
  if (d_stampsEnded) return Read::End;
  std::string text, why;
  bool tooLong = false;
  for (;;) {
    const Read read = readRawLine(text, tooLong, stop);
    if (read == Read::Stopped) return read;
    if (read == Read::End) break;
    ++d_lineNumber;
    if (tooLong) {
      reportBadLine("line too long");
      continue;
    }
    if (!WiiMoteRecording::parseLine(text, line, why)) {
      reportBadLine(why);
      continue;
    }
    if (line.kind != WiiMoteRecording::Kind::Skip) return Read::Line;
  }
  if (d_firstPass && !d_firstPassDone) {
    d_firstPassDone = true;
    if (d_badLines > kReportedBadLines) {
      nodvane::writeDiagnosticLinef(
          "vrpn_WiiMote: replay file \"%s\": %ld malformed lines skipped in all (the first %ld are shown above)",
          d_options.path.c_str(), d_badLines, kReportedBadLines);
    }
  }
  return Read::End;
}

bool ReplayBackend::rewind() {
  // A failed reopening is remembered, so the message appears once and atEnd() answers Stop from
  // then on. The old file is replaced only after the new one has opened.
  if (d_cannotLoop) return false;
  std::string why;
  std::unique_ptr<nodvane::RegularFile> again = openRecording(d_options.path, why);
  if (!again) {
    d_cannotLoop = true;
    nodvane::writeDiagnosticLinef(
        "vrpn_WiiMote: replay file \"%s\" cannot be read again to loop: %s; the replay stays at its end",
        d_options.path.c_str(), why.c_str());
    return false;
  }
  d_file = std::move(again);
  d_lineNumber = 0;
  d_firstPass = false;
  return true;
}

// With a first stamp of 100.00 s and a latest of 102.00 s the offset becomes 2.01 s, so the next
// pass starts at 102.01 s. That pass ends at 104.01 s, which makes the following offset 4.02 s.
bool ReplayBackend::loopAgain() {
  if (!rewind()) return false;
  // The next pass begins one sample interval after the latest stamp of this one.
  if (d_haveFirstStamp) d_loopOffsetMicros = d_latestMicros + 10000 - micros(d_firstStamp);
  return true;
}

ReplayBackend::AtEnd ReplayBackend::atEnd() const {
  if (d_options.atEnd == AtEnd::Loop && (d_cannotLoop || d_stampsEnded)) return AtEnd::Stop;
  return d_options.atEnd;
}

// With Stamps::Now, a replay started at 5000 s whose first data line is stamped 100 s publishes
// the line of 100.5 s as 5000.5 s, plus the loop offset. d_firstStamp must be set before this is
// called.
struct timeval ReplayBackend::publishedStamp(const struct timeval& recorded) const {
  if (d_options.stamps == Stamps::Recorded) return fromMicros(micros(recorded) + d_loopOffsetMicros);
  return fromMicros(micros(d_startWall) + micros(recorded) - micros(d_firstStamp) + d_loopOffsetMicros);
}

bool ReplayBackend::waitFor(const struct timeval& recorded, WiiMoteStop& stop) {
  const long long stamp = micros(recorded) + d_loopOffsetMicros;
  if (d_options.speed == Speed::Fast) {
    d_lastStamp = fromMicros(stamp);
    return !stop.requested();
  }
  // The first paced line is due at once and sets the reference. Later ones move d_baseTime by the
  // recorded gap rather than from the present moment, so small delays do not add up.
  if (!d_haveBase) {
    d_haveBase = true;
    d_baseTime = Clock::now();
  } else {
    long long gap = stamp - micros(d_lastStamp);
    // A stamp that steps back is due immediately, and a recorded gap of 60 s waits only 10 s.
    if (gap < 0) gap = 0;
    if (gap > static_cast<long long>(kMaxGapSeconds * 1e6)) gap = static_cast<long long>(kMaxGapSeconds * 1e6);
    d_baseTime += std::chrono::microseconds(gap);
  }
  // Stored before the sleep: if the sleep is cut short and the parked line is paced again, its gap
  // is 0 and the old due time still holds.
  d_lastStamp = fromMicros(stamp);
  const double wait = std::chrono::duration<double>(d_baseTime - Clock::now()).count();
  return wait <= 0 || stop.sleepFor(wait);
}

bool ReplayBackend::connect(WiiMoteStop& stop) {
  if (!isOpen() || d_finished) return false;
  WiiMoteRecording::Line line;
  int rewinds = 0;
  while (!stop.requested()) {
    const Read read = nextLine(line, stop);
    if (read == Read::Stopped) return false;
    if (read == Read::End) {
      if (atEnd() == AtEnd::Disconnect) {
        d_finished = true;
        return false;
      }
      // One rewind per call is enough to search the whole file. Without this limit a looping
      // recording with neither a data line nor a "connected" event would be reread endlessly.
      if (atEnd() == AtEnd::Stop || rewinds++ > 0 || !loopAgain()) {
        d_connected = true;  // nothing more to play: a remote that stays still
        return true;
      }
      continue;
    }
    // Data without a preceding "connected" event implies a connection; the line is parked so that
    // poll() delivers it as the first sample.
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
  // Only data lines count towards the batch; events that leave the connection alone are passed
  // over.
  for (int taken = 0; taken < batch && !stop.requested();) {
    const Read read = nextLine(line, stop);
    if (read == Read::Stopped) return true;
    if (read == Read::End) {
      switch (atEnd()) {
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
          // The result can be ignored: after a failed reopening the next poll() finds atEnd()
          // saying Stop.
          loopAgain();
          return true;
      }
    }
    if (line.kind == WiiMoteRecording::Kind::Data) {
      if (!d_haveFirstStamp) {
        d_firstStamp = line.sample.time;
        d_haveFirstStamp = true;
      }
      const struct timeval stamp = publishedStamp(line.sample.time);
      if (micros(stamp) > kLatestStampMicros) {
        d_stampsEnded = true;
        nodvane::writeDiagnosticLinef(
            "vrpn_WiiMote: replay file \"%s\" line %ld: on this pass its stamp would be "
            "later than 2038-01-19 03:14:07 UTC, the latest a report can carry; the "
            "replay ends here",
            d_options.path.c_str(), d_lineNumber);
        continue;  // the end of the recording, as atEnd() now says
      }
      if (!waitFor(line.sample.time, stop)) {
        // Stopped while waiting: keep the line for a later call.
        d_pendingLine = line;
        d_pending = true;
        return true;
      }
      WiiMoteSample s = line.sample;
      s.time = stamp;
      s.forceReport = true;
      out.push_back(s);
      // Kept on the recorded time scale even for Stamps::Now, because loopAgain() subtracts
      // d_firstStamp from it. The maximum matters when recorded stamps step back, as the next pass
      // must start after the highest one.
      d_latestMicros = std::max(d_latestMicros, micros(line.sample.time) + d_loopOffsetMicros);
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
