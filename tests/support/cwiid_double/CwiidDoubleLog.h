// What the double's callers did to the remote, one line per event (formats in
// README, Test support): kept in memory for nodvane_cwiid_double_log and,
// when a file is given, appended to it, each line with one write(2) as it
// comes (so a reader sees it at once and lines of two processes never mix).
// Thread-safe.

#pragma once
#include <cstddef>
#include <mutex>
#include <string>

class CwiidDoubleLog {
 public:
  // `path` empty: memory only. A file that cannot be opened is reported once
  // on standard error.
  explicit CwiidDoubleLog(const std::string& path);
  ~CwiidDoubleLog();
  CwiidDoubleLog(const CwiidDoubleLog&) = delete;
  CwiidDoubleLog& operator=(const CwiidDoubleLog&) = delete;

  // Appends `line` and a line feed.
  void add(const std::string& line);
  // printf-style; the line feed is added.
  void addf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Empties the memory copy (the file keeps its lines).
  void clear();
  // As nodvane_cwiid_double_log.
  std::size_t copy(char* buf, std::size_t size) const;

 private:
  mutable std::mutex d_mutex;
  std::string d_text;
  int d_fd = -1;
};
