// The spine end to end, on the real port: the controller's own main loop
// (recording display, standard chain factories, ":3883") with the sim Wii
// Remote; the sim's analog reports reach vrpn_Tracker_Nodvane by local
// delivery, and its Pos_Quat reports reach a separate nodvane-print process
// connected to Tracker0 and WiiMote0 on 127.0.0.1:3883 (TCP, so that the two
// devices' messages keep their order on the one link).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/TrackingSystem.h"
#include "tests/support/RecordingDisplay.h"
#include "tests/support/RecordingGUI.h"

extern char** environ;

namespace {

struct Line {
  bool tracker;
  std::string stamp;
  std::vector<double> values;  // tracker: x y z qx qy qz qw; analog: channels
  int sensor = -1;
};

std::vector<double> numbers(const std::string& list) {
  std::vector<double> out;
  std::stringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(std::stod(item));
  return out;
}

std::string field(const std::string& line, const std::string& key) {
  size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return "";
  at += key.size() + 2;
  size_t end = line.find(' ', at);
  return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace

TEST(Spine, SimReportsReachARemoteClientAsPoseReportsStampedWithTheirAnalogReport) {
  setenv("NODVANE_WIIMOTE", "sim", 1);
  RecordingGUI recorder;
  char dir[] = "/tmp/nodvane-spine-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string outPath = std::string(dir) + "/print.txt";
  const std::string printer = std::string(NODVANE_BINARY_DIR) + "/tools/nodvane-print";
  ASSERT_EQ(access(printer.c_str(), X_OK), 0) << printer;

  // An empty working directory: no default.nodvaneconfig renames Tracker0.
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(dir), 0);
  TrackingSystem ts(recorder.factory());
  pid_t child = -1;
  bool exited = false;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  recorder.onPoll = [&] {
    if (child < 0) {
      if (!ts.isRunning()) return false;
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const char* argv[] = {
          printer.c_str(), "-n", "400", "Tracker0@tcp://127.0.0.1:3883", "WiiMote0@tcp://127.0.0.1:3883", nullptr};
      int rc = posix_spawn(&child, printer.c_str(), &actions, nullptr, const_cast<char* const*>(argv), environ);
      posix_spawn_file_actions_destroy(&actions);
      if (rc != 0) return false;
    }
    if (waitpid(child, &status, WNOHANG) == child) {
      exited = true;
      return false;
    }
    return std::chrono::steady_clock::now() < deadline;
  };
  ts.run();
  EXPECT_EQ(chdir(previous), 0);
  if (child > 0 && !exited) {
    kill(child, SIGTERM);
    waitpid(child, &status, 0);
  }
  ASSERT_GT(child, 0) << "the chain did not come up (is port 3883 taken by another program?)";
  ASSERT_TRUE(exited) << "nodvane-print did not finish within 60 s";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::vector<Line> lines;
  std::ifstream in(outPath);
  std::string text;
  while (std::getline(in, text)) {
    Line l;
    if (text.rfind("tracker Tracker0 ", 0) == 0) {
      l.tracker = true;
      l.sensor = std::stoi(field(text, "sensor"));
      l.values = numbers(field(text, "pos"));
      std::vector<double> q = numbers(field(text, "quat"));
      l.values.insert(l.values.end(), q.begin(), q.end());
    } else if (text.rfind("analog WiiMote0 ", 0) == 0) {
      l.tracker = false;
      l.values = numbers(field(text, "ch"));
    } else {
      continue;
    }
    l.stamp = field(text, "t");
    lines.push_back(l);
  }
  std::remove(outPath.c_str());
  rmdir(dir);

  int trackerLines = 0, analogLines = 0, stampedFromAnalog = 0;
  std::string latestAnalog;  // stamp of the latest analog report before the line
  for (const Line& l : lines) {
    if (!l.tracker) {
      ++analogLines;
      ASSERT_GE(l.values.size(), 16u);
      EXPECT_DOUBLE_EQ(l.values[0], 0.875) << "the sim's battery";
      latestAnalog = l.stamp;
      continue;
    }
    ++trackerLines;
    EXPECT_EQ(l.sensor, 0);
    ASSERT_EQ(l.values.size(), 7u);
    for (double v : l.values) ASSERT_TRUE(std::isfinite(v));
    const double qn = std::sqrt(l.values[3] * l.values[3] + l.values[4] * l.values[4] + l.values[5] * l.values[5] +
                                l.values[6] * l.values[6]);
    EXPECT_NEAR(qn, 1.0, 1e-9);
    // Until this client has seen an analog report it cannot know the stamp
    // of the latest one (sent before it connected).
    if (!latestAnalog.empty()) {
      EXPECT_EQ(l.stamp, latestAnalog) << "a report carries the time of the latest analog report";
      ++stampedFromAnalog;
      // The sim's head sways about (0, 0, 1) by 0.1 m.
      EXPECT_NEAR(l.values[2], 1.0, 0.3);
      EXPECT_LT(std::fabs(l.values[0]), 0.3);
    }
  }
  EXPECT_GT(analogLines, 50);
  EXPECT_GT(stampedFromAnalog, 50);
  EXPECT_EQ(trackerLines + analogLines, 400);
  // The monitor heard the same tracker by local delivery.
  EXPECT_NE(ts.positionText, "Report not yet received.");
  EXPECT_GT(ts.reportRate, 0.0f);
}
