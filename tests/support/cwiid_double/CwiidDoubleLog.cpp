/*
 * Every line goes through add, which extends the memory copy and writes the file under one mutex,
 * so both get this object's lines in the same order.
 */
#include "tests/support/cwiid_double/CwiidDoubleLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

CwiidDoubleLog::CwiidDoubleLog(const std::string& path) {
  if (path.empty()) return;
  d_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (d_fd < 0)
    std::fprintf(stderr, "cwiid double: cannot open the log \"%s\" (%s); logging in memory only\n", path.c_str(),
                 std::strerror(errno));
}

CwiidDoubleLog::~CwiidDoubleLog() {
  if (d_fd >= 0) ::close(d_fd);
}

void CwiidDoubleLog::add(const std::string& line) {
  const std::string text = line + "\n";
  std::lock_guard<std::mutex> lock(d_mutex);
  d_text += text;
  if (d_fd < 0) return;
  std::size_t done = 0;
  // A write may take only part of the line, so the loop goes on from done; a failure other than
  // EINTR drops the rest from the file, not from memory.
  while (done < text.size()) {
    const ssize_t n = ::write(d_fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

// Text beyond 511 characters is cut.
void CwiidDoubleLog::addf(const char* format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  add(buf);
}

void CwiidDoubleLog::clear() {
  std::lock_guard<std::mutex> lock(d_mutex);
  d_text.clear();
}

// Returns the full length even when buf holds less: with "abcd\n" kept and size 4, buf gets "abc"
// and a NUL, and the result is 5.
std::size_t CwiidDoubleLog::copy(char* buf, std::size_t size) const {
  std::lock_guard<std::mutex> lock(d_mutex);
  if (buf && size > 0) {
    const std::size_t n = std::min(size - 1, d_text.size());
    std::memcpy(buf, d_text.data(), n);
    buf[n] = '\0';
  }
  return d_text.size();
}
