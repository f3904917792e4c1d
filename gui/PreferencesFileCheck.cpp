#include "gui/PreferencesFileCheck.h"

#include <istream>
#include <iterator>

#include "base/RegularFile.h"

namespace {

// Length of the well-formed UTF-8 sequence of two to four bytes at the start
// of `text`, or 0.
size_t utf8Length(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;   // no overlong forms
    if (lead == 0xed) high = 0x9f;  // no surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
  return length;
}

// Printable ASCII, tabs and well-formed UTF-8 only.
bool isPrintableText(std::string_view line) {
  for (size_t i = 0; i < line.size();) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if ((c >= 0x20 && c <= 0x7e) || c == '\t') {
      ++i;
    } else if (size_t n = utf8Length(line.substr(i))) {
      i += n;
    } else {
      return false;
    }
  }
  return true;
}

// "." or "./" followed by names separated by '/', none of them empty, "."
// or "..": a group inside the file's tree, as FLTK writes its path.
bool isGroupPath(std::string_view path) {
  if (path == ".") return true;
  if (path.substr(0, 2) != "./") return false;
  path.remove_prefix(2);
  for (;;) {
    const size_t slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    if (name.empty() || name == "." || name == ".." || name.find(']') != std::string_view::npos) return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace

std::string PreferencesFileCheck::problem(const std::string& path) {
  nodvane::RegularFile file(path);
  if (file.state() == nodvane::RegularFile::State::CannotOpen) return "";
  if (!file.isOpen()) return "not a regular file";
  std::istream in(&file);
  std::string text;
  text.reserve(kLargestFile + 1);
  for (std::istreambuf_iterator<char> it(in), end; it != end && text.size() <= kLargestFile; ++it) text += *it;
  if (text.size() > kLargestFile) return "larger than " + std::to_string(kLargestFile / 1024) + " KiB";
  return formProblem(text);
}

std::string PreferencesFileCheck::formProblem(std::string_view text) {
  // Whether the line before was an entry with a value, or a continuation.
  bool valueBefore = false;
  size_t number = 0;
  while (!text.empty()) {
    ++number;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string where = "line " + std::to_string(number);
    if (!isPrintableText(line)) return where + " holds bytes that are not printable text";
    if (line.size() > kLongestLine) return where + " is longer than " + std::to_string(kLongestLine) + " characters";
    const bool continuation = valueBefore;
    valueBefore = false;
    if (number <= 3) {
      if (line.empty() || line[0] != ';')
        return where + " is no comment (the file begins with three comment lines, each starting with ';')";
    } else if (line.empty()) {
      // Blank lines separate groups.
    } else if (line[0] == '[') {
      if (line.back() != ']' || !isGroupPath(line.substr(1, line.size() - 2)))
        return where + " names no group inside the file (groups are \"[.]\" or \"[./name/...]\")";
    } else if (line[0] == '+') {
      if (!continuation) return where + " continues a value, but the line before begins none";
      valueBefore = true;
    } else if (line[0] == ':') {
      return where + " is an entry without a name";
    } else {
      valueBefore = line.find(':') != std::string_view::npos;
    }
  }
  return "";
}
