// The table of pose outputs: --opentrack and --pose-log together on one
// device, smoothed one step before both, and what the table refuses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/PoseOutputs.h"
#include "poselog/PoseLogWriter.h"
#include "support/TempDir.h"
#include "tests/tracking/TrackerFixture.h"
#include "tracking/PoseSmoother.h"

namespace {

using tracking_test::Spot;

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class PoseOutputsTest : public tracking_test::TrackerFixture {
 protected:
  void SetUp() override {
    TrackerFixture::SetUp();
    opentrack = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(opentrack, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    ASSERT_EQ(bind(opentrack, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(getsockname(opentrack, reinterpret_cast<sockaddr*>(&at), &length), 0);
    opentrackAddress = "127.0.0.1:" + std::to_string(ntohs(at.sin_port));
  }
  void TearDown() override {
    if (opentrack >= 0) close(opentrack);
    TrackerFixture::TearDown();
  }
  // Datagrams that have arrived, without waiting.
  int datagrams() {
    int n = 0;
    unsigned char bytes[64];
    while (recv(opentrack, bytes, sizeof bytes, MSG_DONTWAIT) == 48) ++n;
    return n;
  }

  static struct timeval stampOf(int i) { return {1700000100, 10000 * i}; }
  // Sample i (two spots moving right and rolling) and the pose reported for it.
  Pose feed(int i) {
    sendAnalog(Eigen::Vector3d(0, 0, 1), {{612.0 + 5 * i, 384.0 + i, 2}, {412.0 + 5 * i, 384.0 - i, 2}}, stampOf(i));
    EXPECT_EQ(turn(), 1u);
    Pose reported;
    reported.position = Eigen::Vector3d(last().pos[0], last().pos[1], last().pos[2]);
    reported.orientation = tracking_test::reportedQuat(last());
    return reported;
  }

  int opentrack = -1;
  std::string opentrackAddress;
};

TEST_F(PoseOutputsTest, EveryRowsSinkGetsEachNewPoseAsReportedSmoothedOnce) {
  TempDir dir("nodvane-poseoutputs");
  ASSERT_FALSE(dir.path.empty());
  const std::string log = dir.file("poses.csv");
  PoseOutputs outputs;
  std::string error;
  OneEuroParameters parameters;
  parameters.minCutoff = 2.0;
  parameters.beta = 0.5;
  ASSERT_TRUE(outputs.setSmoothing("2,0.5", error)) << error;
  ASSERT_TRUE(outputs.add("--pose-log", log, 3883, error)) << error;
  ASSERT_TRUE(outputs.add("--opentrack", opentrackAddress, 3883, error)) << error;
  EXPECT_TRUE(outputs.has("--pose-log"));
  EXPECT_TRUE(outputs.has("--opentrack"));
  // The raw poses first, from a device with nothing attached.
  std::vector<Pose> raw;
  makeTracker();
  ASSERT_EQ(turn(), 1u);
  for (int i = 0; i < 4; ++i) raw.push_back(feed(i));
  // Moved, as the entry point hands it to the controller: the sinks stay.
  PoseOutputs moved(std::move(outputs));
  makeTracker();
  moved.attachTo(*tracker);
  ASSERT_EQ(turn(), 1u);
  EXPECT_EQ(datagrams(), 0) << "the first report carries no new pose";

  PoseSmoother expected(parameters, 0.205f);  // the device's LED distance, a float
  std::string lines = PoseLogWriter::kHeader;
  EXPECT_EQ(contents(log), lines);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const Pose reported = feed(i);
    // Smoothed once, one step before the sinks...
    const Pose& smoothed = expected.filter(raw[i], stampOf(i));
    EXPECT_EQ(reported.position, smoothed.position);
    EXPECT_EQ(reported.orientation.coeffs(), smoothed.orientation.coeffs());
    if (i > 0) {
      EXPECT_NE(reported.position, raw[i].position);
    }
    // ...the pose log has the reported pose with its stamp, at once...
    lines += PoseLogWriter::line(stampOf(i), reported);
    EXPECT_EQ(contents(log), lines);
    // ...and opentrack got its one datagram.
    EXPECT_EQ(datagrams(), 1);
  }
  // Interval repeats carry no new pose: neither output hears of them.
  tracking_test::TestClock::advanceMicros(20000);
  ASSERT_EQ(turn(), 1u);
  EXPECT_EQ(contents(log), lines);
  EXPECT_EQ(datagrams(), 0);
}

TEST_F(PoseOutputsTest, TheTableNamesEveryOutputAndRefusesWhatItsRowRefuses) {
  std::vector<std::string> options;
  for (const PoseOutputs::Row& row : PoseOutputs::table()) options.push_back(row.option);
  EXPECT_EQ(options, (std::vector<std::string>{"--opentrack", "--pose-log"}));

  PoseOutputs outputs;
  std::string error;
  EXPECT_FALSE(outputs.add("--pose-log", "/dev/null", 3883, error));
  EXPECT_EQ(error, "\"/dev/null\" is not a regular file; name a regular file, or one to create");
  EXPECT_FALSE(outputs.add("--opentrack", "3883", 3883, error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(outputs.add("--nowhere", "x", 3883, error));
  EXPECT_EQ(error, "no such output");
  EXPECT_FALSE(outputs.has("--pose-log"));
  EXPECT_FALSE(outputs.has("--opentrack"));
  // Nothing added: a device attached gets no sink and no smoothing.
  makeTracker();
  outputs.attachTo(*tracker);
  ASSERT_EQ(turn(), 1u);
  sendAnalog(Eigen::Vector3d(0, 0, 1), {{612, 384, 2}, {412, 384, 2}}, {1700000100, 0});
  ASSERT_EQ(turn(), 1u);
  EXPECT_EQ(datagrams(), 0);
}

}  // namespace
