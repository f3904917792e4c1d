/*
 * Turns the script text into a list of timed events, then answers questions about a moment by
 * replaying that list from the start. parse refuses a time earlier than the line before, and the
 * replays depend on it: they stop at the first event later than t. Nothing is cached between
 * queries, so times may be asked for in any order. A refused script keeps its message but no
 * events, which leaves the battery, button and silence queries at their defaults.
 */
#include "tests/support/cwiid_double/CwiidDoubleScript.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace {

// The first character must be a digit or a point because strtod alone would also take leading
// blanks, a sign, "inf" and "nan". The end check refuses "5s", and errno refuses values out of
// range such as 1e999.
bool parseSeconds(const std::string& word, double& out) {
  if (word.empty() || !(std::isdigit(static_cast<unsigned char>(word[0])) || word[0] == '.')) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(word.c_str(), &end);
  if (*end != '\0' || errno != 0 || !std::isfinite(v) || v < 0) return false;
  out = v;
  return true;
}

// Decimal digits, or 0x and hexadecimal digits; at most `max`.
bool parseNumber(const std::string& word, unsigned max, unsigned& out) {
  // A bare "0x" is too short to count as hexadecimal and then fails on its 'x'. Decimal is always
  // base 10, so "010" is ten.
  const bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
  const std::string digits = hex ? word.substr(2) : word;
  // Eight digits, at most FFFFFFFF, fit an unsigned long even where it has 32 bits, so strtoul
  // cannot overflow.
  if (digits.empty() || digits.size() > 8) return false;
  for (char c : digits)
    if (!(hex ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c))))
      return false;
  const unsigned long v = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
  if (v > max) return false;
  out = static_cast<unsigned>(v);
  return true;
}

}  // namespace

CwiidDoubleScript CwiidDoubleScript::parse(const std::string& text, const std::string& name) {
  CwiidDoubleScript s;
  // Set even for empty text: an empty script means absent throughout, unlike no script at all,
  // which means present.
  s.d_scripted = true;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  double last = 0;
  while (std::getline(in, line)) {
    // Counted before blank and comment lines are skipped, so the number in a message matches the
    // line in the file.
    ++number;
    if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string when, event, argument, extra;
    if (!(words >> when)) continue;
    // Drops the events read so far, so no part of a refused script takes effect.
    auto bad = [&](const std::string& why) {
      s.d_badLine = "cwiid double: " + name + ":" + std::to_string(number) + ": " + why;
      s.d_events.clear();
      return s;
    };
    Event e{0, Kind::Absent, 0};
    if (!parseSeconds(when, e.time)) return bad("\"" + when + "\" is not a number of seconds (0 or more)");
    // Equal times are allowed; such events apply in the order of their lines, and the later one
    // wins.
    if (e.time < last) return bad("the time " + when + " is earlier than the line before (lines in time order)");
    last = e.time;
    if (!(words >> event)) return bad("an event must follow the time");
    const bool takesValue = event == "battery" || event == "buttons";
    if (takesValue && !(words >> argument)) return bad(event + " needs a value");
    if (words >> extra) return bad("\"" + extra + "\" is one word too many");
    if (event == "absent") {
      e.kind = Kind::Absent;
    } else if (event == "no-adapter") {
      e.kind = Kind::NoAdapter;
    } else if (event == "present") {
      e.kind = Kind::Present;
    } else if (event == "disconnect") {
      e.kind = Kind::Disconnect;
    } else if (event == "silent") {
      e.kind = Kind::Silent;
    } else if (event == "resume") {
      e.kind = Kind::Resume;
    } else if (event == "battery") {
      e.kind = Kind::Battery;
      if (!parseNumber(argument, 0xFF, e.value)) return bad("battery \"" + argument + "\" is not 0..255");
    } else if (event == "buttons") {
      e.kind = Kind::Buttons;
      if (!parseNumber(argument, 0xFFFF, e.value)) return bad("buttons \"" + argument + "\" is not 0x0000..0xFFFF");
    } else {
      return bad("unknown event \"" + event +
                 "\" (absent, no-adapter, present, disconnect, silent, resume, battery, buttons)");
    }
    s.d_events.push_back(e);
  }
  return s;
}

// The last event at or before t decides. With "0 present", "5 disconnect" and "8 present", the
// remote is present at 4.9, absent from 5 on and present again at 8.
CwiidDoubleScript::Availability CwiidDoubleScript::availabilityAt(double t) const {
  if (!d_badLine.empty()) return Availability::NoAdapter;
  if (!d_scripted) return Availability::Present;
  Availability a = Availability::Absent;
  for (const Event& e : d_events) {
    if (e.time > t) break;
    if (e.kind == Kind::Absent || e.kind == Kind::Disconnect) a = Availability::Absent;
    if (e.kind == Kind::Present) a = Availability::Present;
    if (e.kind == Kind::NoAdapter) a = Availability::NoAdapter;
  }
  return a;
}

// Only resume ends a silence; a disconnect or present in between leaves it as it is.
bool CwiidDoubleScript::silentAt(double t) const {
  bool silent = false;
  for (const Event& e : d_events) {
    if (e.time > t) break;
    if (e.kind == Kind::Silent) silent = true;
    if (e.kind == Kind::Resume) silent = false;
  }
  return silent;
}

int CwiidDoubleScript::batteryAt(double t) const {
  int battery = 0xC0;
  for (const Event& e : d_events) {
    if (e.time > t) break;
    if (e.kind == Kind::Battery) battery = static_cast<int>(e.value);
  }
  return battery;
}

std::uint16_t CwiidDoubleScript::buttonsAt(double t) const {
  std::uint16_t buttons = 0;
  for (const Event& e : d_events) {
    if (e.time > t) break;
    if (e.kind == Kind::Buttons) buttons = static_cast<std::uint16_t>(e.value);
  }
  return buttons;
}

bool CwiidDoubleScript::disconnectBetween(double from, double to) const {
  for (const Event& e : d_events)
    if (e.kind == Kind::Disconnect && e.time > from && e.time <= to) return true;
  return false;
}
