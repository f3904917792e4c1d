// The real program replaying what is not a recording it can play: a path
// that is not a regular file fails the Wii Remote stage at once (the program
// ends), and a huge file, however it is malformed, keeps SIGTERM from ending
// the program for no longer than a second while it is being read. The big
// inputs are made here, in a temporary directory, and removed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/E2eSupport.h"
#include "tests/support/TempDir.h"

namespace {

using namespace e2e;

ProgramProcess::Options replaying(const std::string& path) {
  ProgramProcess::Options o;
  o.arguments = {"--headless", "--wiimote", "replay:" + path};
  o.env = {{"NODVANE_REPLAY_SPEED", "fast"}};
  return o;
}

TEST(E2eReplay, WhatIsNotARegularFileFailsTheWiiRemoteStageAtOnce) {
  TempDir dir("nodvane-e2e-replay");
  ASSERT_FALSE(dir.path.empty());
  const std::string fifo = dir.file("recording.csv");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // nobody ever writes to it
  const struct { std::string path, what; } cases[] = {{"/dev/zero", "a device"}, {fifo, "a named pipe (FIFO)"}};
  for (const auto& c : cases) {
    ProgramProcess program;
    std::string error;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(program.start(replaying(c.path), &error, 10)) << c.path << " was taken as a recording";
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_NE(error.find("the program ended during startup"), std::string::npos) << error;
    EXPECT_LT(seconds, 5) << c.path;
    EXPECT_NE(error.find("vrpn_WiiMote: cannot read the Wii Remote recording \"" + c.path + "\": " + c.what +
                         ", not a regular file; the Wii Remote will not connect\n"),
              std::string::npos)
        << error;
    EXPECT_NE(error.find("Wiimote Device: Could not allocate Wiimote device\n"
                         "Wiimote Device failed: ending the program with exit status 1"),
              std::string::npos)
        << error;
  }
}

// 50 million malformed lines (100 MB), and 4 GiB of zero bytes with no line
// end (a sparse file: no disk space): each takes seconds to read through,
// and SIGTERM during the reading ends the program in order within 1 s.
TEST(E2eReplay, SigtermEndsTheProgramWithinASecondWhileAHugeRecordingIsRead) {
  TempDir dir("nodvane-e2e-replay");
  ASSERT_FALSE(dir.path.empty());
  const std::string lines = dir.file("lines.csv");
  {
    const int fd = ::open(lines.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::string chunk;
    for (int i = 0; i < 500000; ++i) chunk += "x\n";
    for (int i = 0; i < 100; ++i) ASSERT_EQ(::write(fd, chunk.data(), chunk.size()), ssize_t(chunk.size()));
    ::close(fd);
  }
  const std::string zeros = dir.file("zeros.csv");
  {
    const int fd = ::open(zeros.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(4) << 30), 0);
    ::close(fd);
  }
  const struct {
    std::string path;
    const char* reading;   // on standard error once the reading is under way
    const char* cutShort;  // on standard error when it ended before the end of the file
  } cases[] = {
      {lines, "line 10: needs at least t_sec,t_usec,n; line skipped\n", "malformed lines skipped in the "},
      {zeros, "Tracker started", nullptr},
  };
  for (const auto& c : cases) {
    ProgramProcess program;
    std::string error;
    ASSERT_TRUE(program.start(replaying(c.path), &error)) << error;
    ASSERT_TRUE(program.waitFor(c.reading, 20)) << program.stderrText();
    const auto t0 = std::chrono::steady_clock::now();
    const int status = program.stop(10);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const std::string err = program.stderrText();
    EXPECT_EQ(status, 0) << err;
    EXPECT_LT(seconds, 1.0) << c.path;
    EXPECT_NE(err.find("SIGTERM received: ending the program"), std::string::npos) << err;
    EXPECT_EQ(err.find("Wii Remote 1 connected"), std::string::npos) << "the reading was over before SIGTERM:\n" << err;
    if (c.cutShort) {
      EXPECT_NE(err.find(c.cutShort), std::string::npos) << err;
    }
  }
}

}  // namespace
