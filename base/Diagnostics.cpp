/*
 * Turns diagnostic text into bytes on standard error; the printf-style writers build the complete
 * string before any of it is written.
 */
#include "base/Diagnostics.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace nodvane {

namespace {

void writeAll(std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    // An interrupted write took no bytes, so the same ones are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // closed or broken standard error: the text is lost
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

std::string formatText(const char* format, va_list args) {
  va_list measure;
  // The measuring pass uses up its argument list, so it gets a copy and args stays usable for the
  // second pass.
  va_copy(measure, args);
  int size = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (size <= 0) return std::string();
  // The extra byte holds the terminating null: "abc" measures 3, is formatted into 4 bytes and is
  // cut back to 3.
  std::string text(static_cast<size_t>(size) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(size));
  return text;
}

void writeDiagnostic(std::string_view text) { writeAll(text); }

void writeDiagnosticLine(std::string_view line) {
  // The line feed joins the text first, so both go out in the same write.
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line);
  whole.push_back('\n');
  writeAll(whole);
}

void writeDiagnosticLinef(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatText(format, args);
  va_end(args);
  writeDiagnosticLine(text);
}

void writeDiagnosticf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatText(format, args);
  va_end(args);
  writeAll(text);
}

}  // namespace nodvane
