// The pose log's file: its header, one line per pose readable at once (no
// close, no flush call), the numbers as reported, the files it refuses
// without waiting, and a write failure reported once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "poselog/PoseLogWriter.h"
#include "support/TempDir.h"

namespace {

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, ',');) out.push_back(field);
  return out;
}

Pose poseOf(double x, double y, double z, double rollDegrees) {
  Pose pose;
  pose.position = Eigen::Vector3d(x, y, z);
  pose.orientation = Eigen::Quaterniond(Eigen::AngleAxisd(rollDegrees * M_PI / 180, Eigen::Vector3d::UnitZ()));
  return pose;
}

// Each pose is in the file as soon as takePose returns, read back through
// another descriptor while the writer keeps the file open; the numbers read
// back as the very doubles given. An existing file is emptied first.
TEST(PoseLogWriter, WritesTheHeaderThenOneLinePerPoseAtOnce) {
  TempDir dir("nodvane-poselog");
  ASSERT_FALSE(dir.path.empty());
  const std::string path = dir.file("poses.csv");
  std::ofstream(path) << "an earlier run\nof many lines\n";
  std::string error;
  std::optional<PoseLogWriter> log = PoseLogWriter::open(path, error);
  ASSERT_TRUE(log) << error;
  EXPECT_EQ(contents(path), "seconds,microseconds,x,y,z,qx,qy,qz,qw\n");
  std::string expected = contents(path);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const struct timeval stamp = {1700000000 + i, 999999 - 250000 * i};
    const Pose pose = poseOf(0.05 + i / 3.0, -0.03 * i, 0.9 - 1e-7 * i, 8.0 * i / 7.0);
    log->takePose(stamp, pose);
    const std::string now = contents(path);
    ASSERT_EQ(now.substr(0, expected.size()), expected);
    const std::string line = now.substr(expected.size());
    ASSERT_FALSE(line.empty()) << "the line is in the file before the next pose";
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    EXPECT_EQ(line, PoseLogWriter::line(stamp, pose));
    const std::vector<std::string> f = fields(line.substr(0, line.size() - 1));
    ASSERT_EQ(f.size(), 9u) << line;
    EXPECT_EQ(f[0], std::to_string(stamp.tv_sec));
    EXPECT_EQ(f[1], std::to_string(stamp.tv_usec));
    const double values[] = {pose.position.x(),    pose.position.y(),    pose.position.z(),   pose.orientation.x(),
                             pose.orientation.y(), pose.orientation.z(), pose.orientation.w()};
    for (int k = 0; k < 7; ++k) EXPECT_EQ(std::strtod(f[2 + k].c_str(), nullptr), values[k]) << f[2 + k];
    expected = now;
  }
  EXPECT_TRUE(log->writing());
}

// What cannot be a log is refused at once, naming it and why; a FIFO with
// no reader, or with one, is not waited on.
TEST(PoseLogWriter, RefusesWhatIsNoRegularFileWithoutWaiting) {
  TempDir dir("nodvane-poselog");
  ASSERT_FALSE(dir.path.empty());
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string sub = dir.path + "/sub";
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {"", "name a file for the pose log"},
      {fifo, "cannot open \"" + fifo + "\" (a FIFO; name a regular file)"},
      {sub, "cannot open \"" + sub + "\" (Is a directory)"},
      {"/dev/null", "\"/dev/null\" is not a regular file; name a regular file, or one to create"},
      {dir.path + "/none/poses.csv", "cannot open \"" + dir.path + "/none/poses.csv\" (No such file or directory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_FALSE(PoseLogWriter::open(c.path, error));
    EXPECT_EQ(error, c.error);
  }
  // A FIFO with a reader opens at once, and is refused all the same.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::string error;
  EXPECT_FALSE(PoseLogWriter::open(fifo, error));
  EXPECT_EQ(error, "\"" + fifo + "\" is not a regular file; name a regular file, or one to create");
  char byte;
  EXPECT_LE(::read(reader, &byte, 1), 0) << "nothing was written to it";
  ::close(reader);
  EXPECT_EQ(::rmdir(sub.c_str()), 0);
}

// A write that fails (here: past the largest file the process may write, as
// a full disk would) is reported once; the poses after it are dropped
// without another line, and the writer stays usable.
TEST(PoseLogWriter, AFailedWriteIsReportedOnceAndTheLogStops) {
  TempDir dir("nodvane-poselog");
  ASSERT_FALSE(dir.path.empty());
  const std::string path = dir.file("poses.csv");
  std::string error;
  std::optional<PoseLogWriter> log = PoseLogWriter::open(path, error);
  ASSERT_TRUE(log) << error;
  const Pose pose = poseOf(0.05, -0.03, 0.9, 8);
  log->takePose({1700000000, 0}, pose);
  const std::string before = contents(path);

  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = before.size() + 10;  // not a whole line more
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  testing::internal::CaptureStderr();
  for (int i = 1; i <= 3; ++i) log->takePose({1700000000 + i, 0}, pose);
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(said, "pose log: cannot write to \"" + path + "\" (File too large); no more poses are written to it\n");
  EXPECT_FALSE(log->writing());
  const std::string after = contents(path);
  EXPECT_EQ(after.substr(0, before.size()), before);
  log->takePose({1700000009, 0}, pose);
  EXPECT_EQ(contents(path), after) << "nothing is written after the failure";
}

}  // namespace
