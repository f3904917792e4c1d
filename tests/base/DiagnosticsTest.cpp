// The diagnostics writer (base/Diagnostics.h) on a standard error redirected
// to a pipe: concurrent lines arrive whole, and each variant adds exactly the
// line feed it promises.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/Diagnostics.h"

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

TEST(Diagnostics, LinesFromSeveralThreadsArriveWhole) {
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

  std::map<std::string, int> seen;
  for (const std::string& line : splitLines(text)) ++seen[line];
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines)) << "lines that no thread wrote arrived";
  int notOnce = 0;
  std::string example;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLines; ++i) {
      const auto found = seen.find(body(t, i));
      if (found != seen.end() && found->second == 1) continue;
      if (notOnce++ == 0) example = "thread " + std::to_string(t) + " line " + std::to_string(i);
    }
  }
  EXPECT_EQ(notOnce, 0) << "lines that did not arrive whole exactly once, the first: " << example;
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

}  // namespace
