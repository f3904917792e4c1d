#pragma once
#include <istream>
#include <ostream>
#include <sstream>
#include <string>

#include "config/TrackerConfig.h"

// The four-line configuration file:
//   NODVANECONFIG / DONOTEDITBYHAND / distance in metres / tracker name
// The writer ends each line with '\n'; the reader accepts "\n" and "\r\n".

extern const std::string configFileHeader;  // "NODVANECONFIG"
extern const std::string configFileNotice;  // "DONOTEDITBYHAND"

// Parses a value of any stream-readable type from the start of `text` after
// applying `manip`; true when the stream is neither failed nor bad. Characters
// after the value are not looked at.
template <typename T, typename Manip>
bool parseValue(T& value, const std::string& text, Manip manip) {
  std::istringstream in(text);
  in >> manip >> value;
  return !in.fail() && !in.bad();
}

// Writes the four lines with the stream's current number formatting (by
// default six significant digits). Reports nothing; the caller judges the
// stream's state.
std::ostream& operator<<(std::ostream& out, const TrackerConfig& config);

// Reads four lines and assigns a validated record to `config` only when all
// succeeded. Throws NotAConfig for a structural fault or a stream that failed
// before its end; lets InvalidLEDDistance / InvalidTrackerName pass through.
// On any exception `config` keeps its previous value.
std::istream& operator>>(std::istream& in, TrackerConfig& config);
