/*
 * Converts between text lines and samples in both directions, keeping no state between calls.
 * parseLine() trims the line, sorts it into skipped, event or data, and cuts it at the commas;
 * strict number readers then accept a field only if all of it is a number. header() and
 * formatLine() build the text that parseLine() accepts, and both limit the channel count in the
 * same way so that columns and values line up.
 */
#include "wiimote/WiiMoteRecording.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Gives one field more than there are commas: "a,,b" yields three with an empty middle one, and ""
// yields a single empty field. The fields are views into `s`, whose text must outlive them.
std::vector<std::string_view> split(std::string_view s) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = s.find(',', start);
    fields.push_back(trim(s.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return fields;
}

bool parseInteger(std::string_view s, long long& out) {
  if (s.empty()) return false;
  const char* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, out);
  // The number must use up the whole field, so "12x" is refused, as is a value too large for long
  // long.
  return ec == std::errc() && ptr == end;
}

bool parseDouble(std::string_view s, double& out) {
  // The length limit bounds the copy made for each field.
  if (s.empty() || s.size() > 64) return false;
  const std::string copy(s);  // strtod needs a terminated string
  char* end = nullptr;
  errno = 0;
  out = std::strtod(copy.c_str(), &end);
  // Out-of-range magnitudes read as +-inf or a denormal; both are numbers.
  return end == copy.c_str() + copy.size();
}

bool parseStamp(std::string_view sec, std::string_view usec, struct timeval& tv, std::string& why) {
  long long s = 0, u = 0;
  if (!parseInteger(sec, s) || !parseInteger(usec, u)) {
    why = "time stamp is not two whole numbers";
    return false;
  }
  // The upper limit is 2147483647, the largest number of seconds that a signed 32-bit time_t
  // holds.
  if (u < 0 || u > 999999 || s < 0 || s > 0x7fffffffLL) {
    why = "time stamp out of range";
    return false;
  }
  tv.tv_sec = static_cast<time_t>(s);
  tv.tv_usec = static_cast<suseconds_t>(u);
  return true;
}

}  // namespace

bool WiiMoteRecording::parseLine(std::string_view text, Line& out, std::string& why) {
  // A caller may reuse one Line. `kind` starts as Skip and changes only after the checks have
  // passed, so a bare `return true` below means "skip this line".
  out = Line();
  if (text.size() > kMaxLineLength) {
    why = "line too long";
    return false;
  }
  const std::string_view line = trim(text);
  if (line.empty()) return true;
  // Must be tested before the general '#' case, which would otherwise skip events as comments.
  if (line.substr(0, 6) == "#event") {
    const std::vector<std::string_view> f = split(trim(line.substr(6)));
    // A value cannot contain a comma, since that would make a fifth field.
    if (f.size() < 3 || f.size() > 4 || f[2].empty()) {
      why = "event line needs t_sec,t_usec,name[,value]";
      return false;
    }
    if (!parseStamp(f[0], f[1], out.sample.time, why)) return false;
    out.kind = Kind::Event;
    out.event = std::string(f[2]);
    if (f.size() == 4) out.value = std::string(f[3]);
    return true;
  }
  if (line.front() == '#') return true;
  if (line.substr(0, 5) == "t_sec") return true;

  const std::vector<std::string_view> f = split(line);
  if (f.size() < 3) {
    why = "needs at least t_sec,t_usec,n";
    return false;
  }
  if (!parseStamp(f[0], f[1], out.sample.time, why)) return false;
  long long n = 0;
  if (!parseInteger(f[2], n) || n < 0 || n > 128) {
    why = "channel count is not a whole number from 0 to 128";
    return false;
  }
  // The smaller of what is there and what n promises. With n = 2 and three values, the third is an
  // extra column and is not even parsed; with n = 96 and five values, channels 5 to 95 keep the 0
  // from the reset above.
  const std::size_t given = std::min<std::size_t>(f.size() - 3, static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < given; ++i) {
    double v = 0;
    if (!parseDouble(f[3 + i], v)) {
      why = "channel " + std::to_string(i) + " is not a number: \"" + std::string(f[3 + i].substr(0, 32)) + "\"";
      return false;
    }
    // Channels beyond the array are still parsed, so a bad one refuses the line, but they are not
    // stored.
    if (i < static_cast<std::size_t>(nodvane::kWiiMoteChannels)) out.sample.channel[i] = v;
  }
  out.kind = Kind::Data;
  out.channelCount = static_cast<int>(n);
  return true;
}

std::string WiiMoteRecording::formatValue(double value) {
  char buf[64];
  // Without a precision, to_chars writes the shortest form that reads back exactly, whatever the
  // locale.
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) return "nan";
  return std::string(buf, ptr);
}

std::string WiiMoteRecording::header(bool withTruth, int channels) {
  channels = std::clamp(channels, 1, nodvane::kWiiMoteChannels);
  std::string h = "# nodvane wiimote recording v1\n# columns: t_sec,t_usec,n,c0,c1,...,c" +
                  std::to_string(channels - 1);
  if (withTruth) h += ",true_x,true_y,true_z,true_qx,true_qy,true_qz,true_qw";
  h += "\n# optional events: #event t_sec,t_usec,<name>[,value]\nt_sec,t_usec,n";
  for (int i = 0; i < channels; ++i) h += ",c" + std::to_string(i);
  if (withTruth) h += ",true_x,true_y,true_z,true_qx,true_qy,true_qz,true_qw";
  h += '\n';
  return h;
}

std::string WiiMoteRecording::formatLine(const WiiMoteSample& s, bool withTruth, int channels) {
  // The limited count is also what is written as n, so a request for 0 channels gives n = 1 and
  // one value.
  channels = std::clamp(channels, 1, nodvane::kWiiMoteChannels);
  std::string line = std::to_string(static_cast<long long>(s.time.tv_sec)) + "," +
                     std::to_string(static_cast<long long>(s.time.tv_usec)) + "," + std::to_string(channels);
  for (int i = 0; i < channels; ++i) line += "," + formatValue(s.channel[i]);
  if (withTruth) {
    for (double v : s.truth.position) line += "," + formatValue(v);
    for (double v : s.truth.orientation) line += "," + formatValue(v);
  }
  line += '\n';
  return line;
}
