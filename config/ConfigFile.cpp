#include "config/ConfigFile.h"

#include <algorithm>
#include <cstddef>
#include <streambuf>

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

// Longest line the reader takes. A real file's lines are a few bytes; the cap
// keeps a huge or endless input (a one-line file of gigabytes, /dev/zero) from
// growing memory or hanging the reader.
constexpr std::size_t kMaxLineLength = 64 * 1024;

// One line up to the next '\n' (or the end); a '\r' right before the '\n'
// belongs to the line end. A line that cannot be read because the stream has
// ended reads as empty. A stream that goes bad mid-way, or a line over the cap,
// is a structural fault: no record is built from half a file.
std::string readLine(std::istream& in) {
  std::string line;
  if (!in.good()) return line;
  std::streambuf* buf = in.rdbuf();
  try {
    for (;;) {
      const std::streambuf::int_type c = buf->sbumpc();
      if (std::streambuf::traits_type::eq_int_type(c, std::streambuf::traits_type::eof())) return line;
      const char ch = std::streambuf::traits_type::to_char_type(c);
      if (ch == '\n') break;
      if (line.size() == kMaxLineLength) throw NotAConfig();
      line.push_back(ch);
    }
  } catch (const NotAConfig&) {
    throw;
  } catch (...) {
    // The stream buffer failed (a read error): the file is not usable.
    throw NotAConfig();
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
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
