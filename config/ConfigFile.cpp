#include "config/ConfigFile.h"

#include <algorithm>
#include <ios>

const std::string configFileHeader = "NODVANECONFIG";
const std::string configFileNotice = "DONOTEDITBYHAND";

std::ostream& operator<<(std::ostream& out, const TrackerConfig& config) {
  out << configFileHeader << '\n';
  out << configFileNotice << '\n';
  out << config.ledDistance << '\n';
  out << config.trackerName << '\n';
  return out;
}

namespace {

// One line up to the next '\n' (or the end); a '\r' right before the '\n'
// belongs to the line end. A line that cannot be read because the stream has
// ended reads as empty. A stream that goes bad mid-way is a structural fault:
// no record is built from half a file.
std::string readLine(std::istream& in) {
  std::string line;
  if (in.good()) {
    std::getline(in, line);
    if (in.bad()) throw NotAConfig();
    if (!line.empty() && line.back() == '\r' && !in.eof()) line.pop_back();
  }
  return line;
}

void eraseAll(std::string& text, char c) { text.erase(std::remove(text.begin(), text.end(), c), text.end()); }

}  // namespace

std::istream& operator>>(std::istream& in, TrackerConfig& config) {
  if (readLine(in) != configFileHeader) throw NotAConfig();
  if (readLine(in) != configFileNotice) throw NotAConfig();

  float distance = 0.0f;
  if (!parseValue(distance, readLine(in), std::dec)) throw NotAConfig();

  std::string name = readLine(in);
  eraseAll(name, ' ');
  eraseAll(name, '\n');
  eraseAll(name, '\r');

  config = TrackerConfig(distance, name);
  return in;
}
