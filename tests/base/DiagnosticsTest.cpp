// The diagnostics writer (base/Diagnostics.h) on a standard error redirected
// to a pipe: concurrent lines arrive whole or are counted, each variant adds
// exactly the line feed it promises, a pipe that nobody reads never holds a
// caller (the backlog is bounded, order is kept, the dropped lines are
// counted once the reader comes back), a reader that went away costs only
// the lines, and at exit the backlog is written for a bounded time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/DiagnosticCapture.h"
#include "base/Diagnostics.h"

extern char** environ;

namespace {

// Points standard error at a pipe while alive; text() stops the redirection
// and returns everything written meanwhile. A thread drains the pipe, so
// writers never block on a full pipe.
class CapturedStderr {
 public:
  CapturedStderr() {
    int fds[2];
    if (::pipe(fds) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    d_read = fds[0];
    d_saved = ::dup(STDERR_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[1]);
    d_reader = std::thread([this] {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(d_read, buf, sizeof buf)) > 0) d_text.append(buf, static_cast<size_t>(n));
    });
  }
  ~CapturedStderr() { text(); }

  const std::string& text() {
    if (d_saved >= 0) {
      EXPECT_TRUE(nodvane::flushDiagnostics(std::chrono::seconds(10))) << "the backlog did not drain";
      ::dup2(d_saved, STDERR_FILENO);  // closes the pipe's last write end: the reader sees the end
      ::close(d_saved);
      d_saved = -1;
      if (d_reader.joinable()) d_reader.join();
      ::close(d_read);
    }
    return d_text;
  }

 private:
  int d_read = -1;
  int d_saved = -1;
  std::thread d_reader;
  std::string d_text;
};

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string droppedLine(std::size_t n) {
  return "diagnostics: " + std::to_string(n) + (n == 1 ? " line" : " lines") +
         " dropped: standard error was not being read";
}

TEST(Diagnostics, LinesFromSeveralThreadsArriveWholeOrAreCounted) {
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  // Lines of different lengths (up to ~1.5 KiB, under the pipe's atomic
  // write size) so that a writer that splits a line shows it.
  auto body = [](int thread, int line) {
    return "thread " + std::to_string(thread) + " line " + std::to_string(line) + " " +
           std::string(static_cast<size_t>(1 + (thread * 131 + line * 17) % 1500), static_cast<char>('a' + thread));
  };
  CapturedStderr captured;
  {
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([t, &body] {
        for (int i = 0; i < kLines; ++i) {
          if (i % 2)
            nodvane::writeDiagnosticLine(body(t, i));
          else
            nodvane::writeDiagnosticLinef("%s", body(t, i).c_str());
        }
      });
    }
    for (std::thread& w : writers) w.join();
  }
  const std::string text = captured.text();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');

  // Writers faster than the reader may lose lines to the bounded backlog,
  // but each line arrives whole exactly once or is counted as dropped, and
  // each thread's lines arrive in the order it wrote them.
  std::map<std::string, int> seen;
  std::vector<int> lastOfThread(kThreads, -1);
  int counted = 0, outOfOrder = 0, foreign = 0;
  for (const std::string& line : splitLines(text)) {
    std::size_t n = 0;
    if (std::sscanf(line.c_str(), "diagnostics: %zu", &n) == 1 && line == droppedLine(n)) {
      counted += static_cast<int>(n);
      continue;
    }
    int t = -1, i = -1;
    if (std::sscanf(line.c_str(), "thread %d line %d ", &t, &i) != 2 || t < 0 || t >= kThreads || i < 0 ||
        i >= kLines || line != body(t, i)) {
      ++foreign;
      continue;
    }
    if (++seen[line] == 1 && i <= lastOfThread[static_cast<size_t>(t)]) ++outOfOrder;
    lastOfThread[static_cast<size_t>(t)] = std::max(lastOfThread[static_cast<size_t>(t)], i);
  }
  EXPECT_EQ(foreign, 0) << "lines that no thread wrote arrived (a line split or mixed with another)";
  EXPECT_EQ(outOfOrder, 0) << "a thread's lines arrived out of order";
  int twice = 0;
  for (const auto& kv : seen) twice += kv.second > 1;
  EXPECT_EQ(twice, 0) << "lines arrived more than once";
  EXPECT_EQ(static_cast<int>(seen.size()) + counted, kThreads * kLines) << "lines lost without being counted";
}

TEST(Diagnostics, EachVariantAddsOnlyItsOwnLineFeed) {
  CapturedStderr captured;
  nodvane::writeDiagnostic("no line end!");
  nodvane::writeDiagnostic("");
  nodvane::writeDiagnosticf("[%d]", 7);
  nodvane::writeDiagnosticLine("a line");
  nodvane::writeDiagnosticLine("");
  nodvane::writeDiagnosticLinef("%s=%.2f", "x", 0.5);
  nodvane::writeDiagnostic(std::string("nul\0inside", 10));
  using namespace std::string_literals;
  EXPECT_EQ(captured.text(), "no line end![7]a line\n\nx=0.50\nnul\0inside"s);
}

// A capture keeps the last line of its own thread only, through every
// variant, while the line still reaches standard error; the newest capture
// takes the lines and the older one sees them again once it is gone.
TEST(Diagnostics, ACaptureKeepsItsThreadsLastLine) {
  CapturedStderr captured;
  nodvane::DiagnosticCapture outer;
  EXPECT_EQ(outer.take(), "");
  nodvane::writeDiagnosticLine("first");
  nodvane::writeDiagnosticLinef("port %d: %s", 3883, "Address already in use");
  std::thread([] { nodvane::writeDiagnosticLine("another thread's line"); }).join();
  EXPECT_EQ(outer.take(), "port 3883: Address already in use");
  EXPECT_EQ(outer.take(), "") << "taking forgets the line";
  {
    nodvane::DiagnosticCapture inner;
    nodvane::writeDiagnostic("two lines\nin one text\n");
    nodvane::writeDiagnosticf("%s", "\n");
    EXPECT_EQ(inner.take(), "in one text");
  }
  EXPECT_EQ(outer.take(), "") << "the inner capture took the lines";
  nodvane::writeDiagnostic("no line end");
  EXPECT_EQ(outer.take(), "no line end");
  EXPECT_EQ(captured.text(),
            "first\nport 3883: Address already in use\nanother thread's line\ntwo lines\nin one text\n\nno line end");
}

// Standard error pointed at a pipe of one page (4096 bytes) that nobody
// reads until readUntil() is called; the destructor points it back.
class UnreadStderr {
 public:
  UnreadStderr() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    d_read = fds[0];
    d_capacity = ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
    d_saved = ::dup(STDERR_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[1]);
  }
  ~UnreadStderr() {
    ::dup2(d_saved, STDERR_FILENO);
    ::close(d_saved);
    ::close(d_read);
  }
  int capacity() const { return d_capacity; }
  // Reads until what arrived holds `until` (true) or `seconds` pass.
  bool readUntil(const std::string& until, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (d_text.find(until) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      struct pollfd p = {d_read, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(d_read, buf, sizeof buf);
      if (n <= 0) return false;
      d_text.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  const std::string& text() const { return d_text; }

 private:
  int d_read = -1;
  int d_saved = -1;
  int d_capacity = -1;
  std::string d_text;
};

// Lines of exactly 100 bytes with their line feed.
std::string numbered(int i) {
  char head[16];
  std::snprintf(head, sizeof head, "line %05d ", i);
  return head + std::string(88, 'x');
}

TEST(Diagnostics, AStandardErrorNobodyReadsNeverHoldsACaller) {
  constexpr int kLines = 2000;  // 200 KB, three times what the pipe and the backlog hold together
  UnreadStderr err;
  ASSERT_EQ(err.capacity(), 4096);
  auto writing = std::async(std::launch::async, [] {
    for (int i = 0; i < kLines; ++i) nodvane::writeDiagnosticLine(numbered(i));
  });
  const bool returned = writing.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "a caller waited for a standard error that nobody reads";
  while (writing.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) err.readUntil("\x01", 0.05);

  // Once the reader comes back: what waited, then the count of the lines
  // that did not fit, then a new line.
  ASSERT_TRUE(err.readUntil(" dropped: standard error was not being read\n", 5)) << err.text().size() << " bytes";
  nodvane::writeDiagnosticLine("the next line");
  ASSERT_TRUE(err.readUntil("the next line\n", 5));
  const std::vector<std::string> lines = splitLines(err.text());
  std::size_t kept = 0;
  while (kept < lines.size() && lines[kept] == numbered(static_cast<int>(kept))) ++kept;
  ASSERT_EQ(lines.size(), kept + 2) << "line " << kept << ": " << (kept < lines.size() ? lines[kept] : "");
  EXPECT_EQ(lines[kept], droppedLine(kLines - kept));
  EXPECT_EQ(lines[kept + 1], "the next line");
  // Beyond what the pipe held, the backlog kept at most its bound, and
  // filled it up to the last line that fitted.
  EXPECT_LE(kept * 100, 4096 + nodvane::kDiagnosticsBacklogBytes);
  EXPECT_GT(kept * 100 + 100, nodvane::kDiagnosticsBacklogBytes);
}

TEST(Diagnostics, AClosedStandardErrorOrAGoneReaderCostsOnlyTheLines) {
  void (*oldPipe)(int) = std::signal(SIGPIPE, SIG_IGN);
  for (const bool closed : {true, false}) {
    const int saved = ::dup(STDERR_FILENO);
    if (closed) {
      ::close(STDERR_FILENO);
    } else {
      int fds[2];
      ASSERT_EQ(0, ::pipe2(fds, O_CLOEXEC));
      ::close(fds[0]);
      ::dup2(fds[1], STDERR_FILENO);
      ::close(fds[1]);
    }
    for (int i = 0; i < 1000; ++i) nodvane::writeDiagnosticLine(numbered(i));
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    // Nothing of it waits for the next standard error.
    CapturedStderr captured;
    nodvane::writeDiagnosticLine("after");
    EXPECT_EQ(captured.text(), "after\n") << (closed ? "closed" : "reader gone");
  }
  std::signal(SIGPIPE, oldPipe);
}

// The exit program (diagnostics_exit_program.cpp) with standard error a
// one-page pipe that is read only after it said "queued", or never.
TEST(Diagnostics, AtExitTheBacklogIsWrittenForABoundedTime) {
  struct Case {
    const char* what;
    int lines;
    const char* end;
    bool read;
    int status;
  } cases[] = {
      {"read, all fits, return from main", 300, "return", true, 0},
      {"read, too many, exit(1)", 2000, "exit", true, 1},
      {"never read, exit(1)", 2000, "exit", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int err[2], out[2];
    ASSERT_EQ(0, ::pipe2(err, O_CLOEXEC));
    ASSERT_EQ(0, ::pipe2(out, O_CLOEXEC));
    ASSERT_EQ(4096, ::fcntl(err[1], F_SETPIPE_SZ, 4096));
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    const std::string lines = std::to_string(c.lines);
    char* argv[] = {const_cast<char*>(DIAGNOSTICS_EXIT_PROGRAM), const_cast<char*>(lines.c_str()),
                    const_cast<char*>(c.end), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(0, posix_spawn(&pid, DIAGNOSTICS_EXIT_PROGRAM, &fa, nullptr, argv, environ));
    posix_spawn_file_actions_destroy(&fa);
    ::close(err[1]);
    ::close(out[1]);
    const auto started = std::chrono::steady_clock::now();
    auto readAll = [](int fd, const std::string& until, double seconds) {
      std::string text;
      const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
      while (until.empty() || text.find(until) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        struct pollfd p = {fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
      }
      return text;
    };
    EXPECT_EQ(readAll(out[0], "queued\n", 5), "queued\n") << "the program waited for its standard error";
    std::string text;
    if (c.read) text = readAll(err[0], "", 10);  // to the end: the program has ended
    int wstatus = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(pid, &wstatus, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(10)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (ended != pid) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wstatus, 0);
      ADD_FAILURE() << "the program did not end within 10 s";
    } else {
      EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == c.status) << wstatus;
      // One second of flushing at most, and the start of a sanitizer build.
      if (!c.read) {
        EXPECT_LT(seconds, 4.0);
      }
    }
    ::close(err[0]);
    ::close(out[0]);
    if (!c.read) continue;
    const std::vector<std::string> got = splitLines(text);
    std::size_t kept = 0;
    while (kept < got.size() && got[kept] == numbered(static_cast<int>(kept))) ++kept;
    if (c.lines * 100 <= static_cast<int>(nodvane::kDiagnosticsBacklogBytes)) {
      EXPECT_EQ(kept, static_cast<size_t>(c.lines));
      ASSERT_EQ(got.size(), kept + 1);
      EXPECT_EQ(got[kept], "the last line");
    } else {
      ASSERT_EQ(got.size(), kept + 1) << "line " << kept << ": " << (kept < got.size() ? got[kept] : "");
      EXPECT_EQ(got[kept], droppedLine(static_cast<size_t>(c.lines) + 1 - kept));  // the last line is one of them
    }
  }
}

}  // namespace
