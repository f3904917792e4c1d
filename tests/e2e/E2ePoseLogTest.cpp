// The real program's pose log (nodvane --headless --pose-log FILE): lines
// appear while it runs, and each carries the pose a VRPN client receives
// with the same stamp, to the last bit.
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/E2eSupport.h"
#include "support/TempDir.h"

namespace {

struct Logged {
  double value[7];  // x, y, z, qx, qy, qz, qw
};

// The log's lines after the header, by stamp in microseconds; false when a
// line is not of the form the header names.
bool readLog(const std::string& path, std::string& header, std::map<int64_t, Logged>& lines, std::string& bad) {
  std::ifstream in(path);
  std::getline(in, header);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string field; std::getline(fields, field, ',');) f.push_back(field);
    if (f.size() != 9) {
      bad = line;
      return false;
    }
    Logged logged;
    for (int k = 0; k < 7; ++k) logged.value[k] = std::strtod(f[2 + k].c_str(), nullptr);
    lines[std::stoll(f[0]) * 1000000 + std::stoll(f[1])] = logged;
  }
  return true;
}

TEST(E2ePoseLog, EachLineIsThePoseAClientReceivesForItsStampWrittenAtOnce) {
  TempDir dir("nodvane-e2e-poselog");
  ASSERT_FALSE(dir.path.empty());
  const std::string log = dir.file("poses.csv");
  ProgramProcess program;
  ASSERT_TRUE(e2e::startProgram(program, {}, true, {"--headless", "--pose-log", log}));
  ClientSwarm swarm(1);
  RawVrpnClient& client = swarm.add(RawVrpnClient::Options());
  ASSERT_TRUE(swarm.connectAll(30)) << program.stderrText();
  swarm.run(2);

  // Read while the program runs and keeps the file open.
  std::string header, bad;
  std::map<int64_t, Logged> lines;
  ASSERT_TRUE(readLog(log, header, lines, bad)) << bad;
  EXPECT_EQ(header, "seconds,microseconds,x,y,z,qx,qy,qz,qw");
  EXPECT_GE(lines.size(), 50u) << "the simulated remote samples at 100 Hz";
  std::size_t matched = 0;
  for (const RawVrpnClient::Report& r : client.reports()) {
    const auto found = lines.find(r.stampUs);
    if (found == lines.end()) continue;  // a stamp from before the log's first pose, or after this read
    ++matched;
    const double reported[7] = {r.position[0], r.position[1], r.position[2], r.quat[0],
                                r.quat[1],     r.quat[2],     r.quat[3]};
    for (int k = 0; k < 7; ++k)
      ASSERT_EQ(found->second.value[k], reported[k]) << "stamp " << r.stampUs << " field " << k;
  }
  EXPECT_GE(matched, 50u) << client.reports().size() << " reports, " << lines.size() << " lines";
  EXPECT_EQ(program.count("pose log"), 0) << program.stderrText();
  EXPECT_EQ(program.stop(), 0) << program.stderrText();
}

}  // namespace
