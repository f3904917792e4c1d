#include "base/Diagnostics.h"

#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "base/DiagnosticCapture.h"

namespace nodvane {

namespace {

enum class Outcome { Written, Blocked, Lost };

// While the backlog drains and standard error takes nothing, the drain
// thread looks again this often (standard error may have been pointed
// elsewhere meanwhile).
constexpr int kRetryMs = 200;

// Writes text from `offset` on while standard error is ready for output;
// `offset` advances past what was written.
Outcome pushOut(const std::string& text, std::size_t& offset) {
  while (offset < text.size()) {
    struct pollfd p = {STDERR_FILENO, POLLOUT, 0};
    int ready = ::poll(&p, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (p.revents & POLLNVAL) != 0) return Outcome::Lost;
    if (ready == 0) return Outcome::Blocked;
    // POLLERR or POLLHUP: the write below fails at once and says why.
    std::size_t piece = std::min<std::size_t>(text.size() - offset, PIPE_BUF);
    ssize_t n = ::write(STDERR_FILENO, text.data() + offset, piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Outcome::Blocked;
    if (n <= 0) return Outcome::Lost;  // closed or broken standard error
    offset += static_cast<std::size_t>(n);
  }
  return Outcome::Written;
}

// The texts not yet written, in order, and what was dropped. Made once and
// never destroyed: the drain thread and the exit flush may run after static
// destruction has begun.
class Writer {
 public:
  // Queues `text` (or drops it) and writes what standard error takes now.
  void emit(std::string text) {
    if (text.empty()) return;
    std::lock_guard<std::mutex> lock(d_mutex);
    resumeIfRoom();
    if (d_dropped == 0 && (d_backlog.empty() || d_bytes + text.size() <= kDiagnosticsBacklogBytes)) {
      d_bytes += text.size();
      d_backlog.push_back(std::move(text));
    } else {
      ++d_dropped;
    }
    if (drain() == Outcome::Blocked) startDrainer();
  }

  bool flush(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::unique_lock<std::mutex> lock(d_mutex);
    for (;;) {
      if (drain() != Outcome::Blocked) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      lock.unlock();
      waitForRoom(static_cast<int>(std::min<long long>(left.count(), kRetryMs)));
      lock.lock();
    }
  }

 private:
  static void waitForRoom(int ms) {
    struct pollfd p = {STDERR_FILENO, POLLOUT, 0};
    ::poll(&p, 1, ms);
  }

  // Once the backlog has drained to half after texts were dropped, the line
  // that counts them takes their place. Caller holds the lock.
  void resumeIfRoom() {
    if (d_dropped == 0 || d_bytes > kDiagnosticsBacklogBytes / 2) return;
    char line[128];
    std::snprintf(line, sizeof line, "diagnostics: %zu line%s dropped: standard error was not being read\n", d_dropped,
                  d_dropped == 1 ? "" : "s");
    d_dropped = 0;
    d_backlog.emplace_back(line);
    d_bytes += d_backlog.back().size();
  }

  // Writes from the head of the backlog while standard error takes it.
  // Caller holds the lock.
  Outcome drain() {
    for (;;) {
      resumeIfRoom();
      if (d_backlog.empty()) return Outcome::Written;
      Outcome o = pushOut(d_backlog.front(), d_frontWritten);
      if (o == Outcome::Blocked) return o;
      if (o == Outcome::Lost) {
        d_backlog.clear();
        d_bytes = 0;
        d_frontWritten = 0;
        d_dropped = 0;
        return o;
      }
      d_bytes -= d_backlog.front().size();
      d_backlog.pop_front();
      d_frontWritten = 0;
    }
  }

  // Caller holds the lock.
  void startDrainer() {
    if (!d_started) {
      d_started = true;
      std::atexit([] { writer().flush(kDiagnosticsExitFlush); });
      try {
        std::thread([this] { drainLoop(); }).detach();
      } catch (...) {
        // No thread: the backlog goes out with the next texts and at exit.
      }
    }
    d_wake.notify_one();
  }

  void drainLoop() {
    // Signals belong to the program's own threads (the quit handlers).
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock<std::mutex> lock(d_mutex);
    for (;;) {
      d_wake.wait(lock, [this] { return !d_backlog.empty(); });
      if (drain() != Outcome::Blocked) continue;
      lock.unlock();
      waitForRoom(kRetryMs);
      lock.lock();
    }
  }

 public:
  static Writer& writer() {
    static Writer* const w = new Writer;
    return *w;
  }

 private:
  std::mutex d_mutex;
  std::condition_variable d_wake;  // the drain thread: texts wait
  std::deque<std::string> d_backlog;
  std::size_t d_frontWritten = 0;  // bytes of the head text already written
  std::size_t d_bytes = 0;         // of every text in the backlog
  std::size_t d_dropped = 0;       // texts dropped since the last count line
  bool d_started = false;
};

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

void writeDiagnostic(std::string_view text) {
  DiagnosticCapture::noteText(text);
  Writer::writer().emit(std::string(text));
}

void writeDiagnosticLine(std::string_view line) {
  DiagnosticCapture::noteText(line);
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line);
  whole.push_back('\n');
  Writer::writer().emit(std::move(whole));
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
  DiagnosticCapture::noteText(text);
  Writer::writer().emit(std::move(text));
}

bool flushDiagnostics(std::chrono::milliseconds limit) { return Writer::writer().flush(limit); }

}  // namespace nodvane
