// The real Wii Remote path, vrpn_WiiMote with CwiidBackend, in process
// against the cwiid double (tests/support/cwiid_double): searching,
// connecting, what is written to the remote, status reports, disconnects,
// silence, the stop, and that samples come through cwiid's callback with
// nothing polling. The executable links the double before nodvane_wiimote,
// and every test first checks that the double is the cwiid bound.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <dirent.h>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <cwiid.h>

#include "tests/support/cwiid_double/CwiidDoubleControl.h"
#include "vrpn_Analog.h"
#include "vrpn_Analog_Output.h"
#include "vrpn_Connection.h"
#include "wiimote/CwiidBackend.h"
#include "wiimote/HeadSimulator.h"
#include "wiimote/SimBackend.h"
#include "wiimote/vrpn_WiiMote.h"

namespace {

using Clock = std::chrono::steady_clock;

// Short search units keep the table fast; the stop rows use cwiid's own.
constexpr double kFastUnit = 0.05;
constexpr double kCwiidUnit = 1.28;

std::vector<std::string> doubleLog() {
  std::vector<char> buf(1);
  const std::size_t size = nodvane_cwiid_double_log(buf.data(), buf.size());
  buf.resize(size + 1);
  nodvane_cwiid_double_log(buf.data(), buf.size());
  std::vector<std::string> lines;
  std::istringstream in(std::string(buf.data()));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::size_t countOf(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// Index of the first line equal to `line` at or after `from`; lines.size() when none.
std::size_t findFrom(const std::vector<std::string>& lines, const std::string& line, std::size_t from = 0) {
  for (std::size_t i = from; i < lines.size(); ++i)
    if (lines[i] == line) return i;
  return lines.size();
}

// The first write line after line `after` (the double's own lines, from its
// thread, may come in between); empty when none.
std::string nextWrite(const std::vector<std::string>& lines, std::size_t after) {
  for (std::size_t i = after + 1; i < lines.size(); ++i)
    if (lines[i].rfind("write ", 0) == 0) return lines[i];
  return "";
}

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

std::string hexBytes(const std::uint8_t* bytes, int count) {
  std::string s;
  char b[4];
  for (int i = 0; i < count; ++i) {
    std::snprintf(b, sizeof b, " %02x", bytes[i]);
    s += b;
  }
  return s;
}

std::string block1Line(int level) { return "write reg 0xb00000" + hexBytes(CwiidBackend::sensitivityBlock1(level), 9); }
std::string block2Line(int level) { return "write reg 0xb0001a" + hexBytes(CwiidBackend::sensitivityBlock2(level), 2); }

// The ids of this process's threads named `name`.
std::vector<std::string> threadsNamed(const std::string& name) {
  std::vector<std::string> tids;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return tids;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string taskName;
    std::getline(comm, taskName);
    if (taskName == name) tids.push_back(e->d_name);
  }
  closedir(dir);
  return tids;
}

// The voluntary context switches of this process's thread `tid`; -1 when it has none.
long voluntarySwitchesOf(const std::string& tid) {
  std::ifstream status("/proc/self/task/" + tid + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  return -1;
}

struct CwiidLifecycle : ::testing::Test {
  vrpn_Connection* conn = nullptr;
  std::unique_ptr<vrpn_WiiMote> dev;
  std::unique_ptr<vrpn_Analog_Remote> analog;
  std::unique_ptr<vrpn_Analog_Output_Remote> output;
  std::vector<vrpn_ANALOGCB> reports;

  static void VRPN_CALLBACK onReport(void* self, const vrpn_ANALOGCB info) {
    static_cast<CwiidLifecycle*>(self)->reports.push_back(info);
  }

  void SetUp() override {
    ASSERT_EQ(nodvane_cwiid_double_active(), 1) << "the real libcwiid is bound, not the double";
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&cwiid_open_timeout), &info), 0);
    ASSERT_NE(info.dli_fname, nullptr);
    ASSERT_NE(std::strstr(info.dli_fname, "nodvane_cwiid_double"), nullptr) << info.dli_fname;
    conn = vrpn_create_server_connection("127.0.0.1:0");
    ASSERT_TRUE(conn->doing_okay());
  }
  void TearDown() override {
    stop();
    delete conn;
    conn = nullptr;
    EXPECT_EQ(nodvane_cwiid_double_threads(), 0) << "a delivery thread of the double is left";
    EXPECT_EQ(nodvane_cwiid_double_open_handles(), 0) << "a handle was not closed";
  }

  // The double's script and unit, then the device with the cwiid backend.
  void start(const char* script, double unit = kFastUnit, unsigned useMS = 1, unsigned useIR = 1) {
    nodvane_cwiid_double_reset(script, unit);
    dev = std::make_unique<vrpn_WiiMote>("WiiMote0", conn,
                                         std::make_unique<CwiidBackend>(0, useMS != 0, useIR != 0, nullptr), 0, useMS,
                                         useIR, 1);
    analog = std::make_unique<vrpn_Analog_Remote>("WiiMote0", conn);
    ASSERT_EQ(analog->register_change_handler(this, onReport), 0);
    output = std::make_unique<vrpn_Analog_Output_Remote>("WiiMote0", conn);
  }
  // Deletes the device; returns how long that took.
  Clock::duration stop() {
    output.reset();
    analog.reset();
    const Clock::time_point began = Clock::now();
    dev.reset();
    return Clock::now() - began;
  }
  void turn() {
    dev->mainloop();
    analog->mainloop();
    output->mainloop();
    conn->mainloop();
  }
  // Turns the main loop until `done` holds; false after `seconds` (a hang
  // guard, not a speed requirement).
  bool until(const std::function<bool()>& done, double seconds = 10) {
    const Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                          std::chrono::duration<double>(seconds));
    while (Clock::now() < deadline) {
      turn();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  bool logHas(const std::string& line, std::size_t times = 1) {
    return until([&] { return countOf(doubleLog(), line) >= times; });
  }
  // A rumble request as a marker: once "rumble 1" is logged, everything the
  // connection thread had to do before it is done.
  void rumbleMarker() {
    const std::size_t before = countOf(doubleLog(), "rumble 1");
    output->request_change_channel_value(0, 1.0);
    ASSERT_TRUE(logHas("rumble 1", before + 1)) << joined(doubleLog());
  }
};

const char* const kOpenOk = "open flags=0x03 timeout=1 ok";

TEST_F(CwiidLifecycle, WithoutARemoteTheReasonIsSaidOnceAndTheSearchGoesOnInOneUnitAttempts) {
  const struct {
    const char* script;
    const char* reason;
  } cases[] = {
      {"0 absent\n", "No wiimotes found"},
      {"0 no-adapter\n", "No Bluetooth interface found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    testing::internal::CaptureStderr();
    start(c.script);
    const std::string attempt = std::string("open flags=0x03 timeout=1 fail ") + c.reason;
    const bool searched = logHas(attempt, 3);
    EXPECT_FALSE(dev->isValid());
    // The same line, for a window to show.
    EXPECT_EQ(dev->searchProblem(),
              std::string("no Wii Remote connected (") + c.reason + "); still searching: press 1 and 2 on the remote");
    stop();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(searched) << "three attempts, without NONBLOCK, one unit each:\n" << joined(doubleLog());
    const std::string line = std::string("vrpn_WiiMote: no Wii Remote connected (") + c.reason +
                             "); still searching: press 1 and 2 on the remote\n";
    const std::size_t first = err.find(line);
    ASSERT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find(line, first + 1), std::string::npos) << "once, not once per attempt:\n" << err;
    EXPECT_EQ(err.find(c.reason, first + line.size()), std::string::npos) << "cwiid's own line leaked:\n" << err;
  }
}

TEST_F(CwiidLifecycle, ConnectingLightsTheLedReadsTheCalibrationAndSetsTheReportMode) {
  const struct {
    unsigned useMS, useIR;
    const char* mode;
  } cases[] = {
      {1, 1, "rpt_mode 0x0f"},
      {0, 1, "rpt_mode 0x0b"},
      {1, 0, "rpt_mode 0x07"},
      {0, 0, "rpt_mode 0x03"},
  };
  // The spots the double's camera sees: the simulator's, whose x it sends
  // unmirrored; the device must publish them as the simulator makes them.
  std::set<std::vector<double>> simulatedSpots;
  {
    std::ostringstream ignored;
    HeadSimulator sim(SimBackend::optionsFromEnvironment(ignored).scene);
    for (int i = 0; i < 2000; ++i) {
      const WiiMoteSample s = sim.next();
      simulatedSpots.insert(std::vector<double>(s.channel.begin() + 4, s.channel.begin() + 16));
    }
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    reports.clear();
    start("0 present\n", kFastUnit, c.useMS, c.useIR);
    ASSERT_TRUE(until([&] { return dev->isValid(); }));
    // A report with the status report's battery, and the accelerometer and
    // spots where they are asked for.
    ASSERT_TRUE(until([&] {
      if (reports.empty()) return false;
      const vrpn_ANALOGCB& r = reports.back();
      return r.channel[0] == 192.0 / 208 && (!c.useMS || r.channel[3] != 0) && (!c.useIR || r.channel[6] > 0);
    })) << joined(doubleLog());
    const std::vector<std::string> log = doubleLog();
    const std::size_t open = findFrom(log, kOpenOk);
    ASSERT_LT(open, log.size()) << joined(log);
    const std::size_t led = findFrom(log, "led 0x01", open);
    const std::size_t cal = findFrom(log, "acc_cal", open);
    const std::size_t callback = findFrom(log, "callback on", open);
    const std::size_t mode = findFrom(log, c.mode, open);
    EXPECT_LT(led, log.size()) << joined(log);
    EXPECT_LT(cal, log.size()) << joined(log);
    EXPECT_LT(mode, log.size()) << joined(log);
    EXPECT_LT(callback, mode) << "the callback is set before messages are asked for:\n" << joined(log);
    const vrpn_ANALOGCB& last = reports.back();
    if (c.useMS) {
      // The double's raw counts at rest, (zero x, zero y, one z) of its own
      // calibration, read with that calibration: exactly 0, 0, 1 g.
      EXPECT_EQ(last.channel[1], 0.0);
      EXPECT_EQ(last.channel[2], 0.0);
      EXPECT_EQ(last.channel[3], 1.0);
    } else {
      for (int k = 1; k <= 3; ++k) EXPECT_EQ(last.channel[k], 0.0) << "not published without motion sensing";
    }
    if (c.useIR) {
      const std::vector<double> spots(last.channel + 4, last.channel + 16);
      EXPECT_GT(spots[2], 0) << "a real spot";
      EXPECT_EQ(simulatedSpots.count(spots), 1u) << "the spots as the simulator made them, x mirrored back";
    } else {
      for (int k = 4; k < 16; ++k) EXPECT_EQ(last.channel[k], 0.0) << "not published without the camera";
    }
    stop();
  }
}

TEST_F(CwiidLifecycle, SensitivityLevelsWriteTheirBlocksAfterConnectingAndAfterEveryStatusReport) {
  const struct {
    int level;
    const char* script;
    double battery;
  } cases[] = {
      {1, "0 present\n", 192.0 / 208}, {2, "0 present\n0 battery 100\n", 100.0 / 208},
      {3, "0 present\n", 192.0 / 208}, {4, "0 present\n0 battery 250\n", 1.0},
      {5, "0 present\n", 192.0 / 208},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    reports.clear();
    start(c.script);
    output->request_change_channel_value(1, c.level);  // before the connection: applied once it is up
    ASSERT_TRUE(until([&] { return !reports.empty() && reports.back().channel[0] == c.battery; }))
        << "the battery of a status report:\n"
        << joined(doubleLog());
    if (c.level == 3) {
      rumbleMarker();  // the status report has been dealt with
      const std::vector<std::string> log = doubleLog();
      for (const std::string& l : log)
        EXPECT_NE(l.rfind("write ", 0), 0u) << "cwiid writes level 3 itself:\n" << joined(log);
    } else {
      // Every reset of the camera to level 3 (the report mode, each status
      // report) is followed by this level's two blocks.
      std::vector<std::string> log;
      const bool rewritten = until([&] {
        log = doubleLog();
        std::size_t resets = 0;
        for (std::size_t i = findFrom(log, "camera level 3"); i < log.size();
             i = findFrom(log, "camera level 3", i + 1)) {
          ++resets;
          const std::size_t b1 = findFrom(log, block1Line(c.level), i);
          if (nextWrite(log, b1) != block2Line(c.level)) return false;
        }
        return resets >= 2;  // the report mode's and the status report's
      });
      EXPECT_TRUE(rewritten) << joined(log);
      for (const std::string& l : log) {
        if (l.rfind("write ", 0) == 0) {
          EXPECT_TRUE(l == block1Line(c.level) || l == block2Line(c.level)) << l;
        }
      }
    }
    stop();
  }
}

TEST_F(CwiidLifecycle, ADisconnectStartsANewSearchAndTheSettingsAreAppliedAgain) {
  testing::internal::CaptureStderr();
  start("0 present\n1 disconnect\n1.2 present\n");
  ASSERT_TRUE(until([&] { return dev->isValid(); }));
  output->request_change_channel_value(1, 4);
  output->request_change_channel_value(0, 1.0);
  ASSERT_TRUE(logHas(block2Line(4)) && logHas("rumble 1")) << joined(doubleLog());
  ASSERT_TRUE(until([&] { return !dev->isValid(); })) << joined(doubleLog());
  ASSERT_TRUE(until([&] { return dev->isValid(); })) << "reconnects by itself:\n" << joined(doubleLog());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("vrpn_WiiMote: Wii Remote 1 disconnected (cwiid); searching for it again\n"), std::string::npos)
      << err;
  // Connected counts once the settings are applied: the log has them now.
  const std::vector<std::string> log = doubleLog();
  ASSERT_LT(findFrom(log, "disconnect sent"), log.size()) << joined(log);
  const std::size_t off = findFrom(log, "callback off");
  const std::size_t close = findFrom(log, "close");
  ASSERT_LT(close, log.size()) << joined(log);
  EXPECT_LT(off, close) << "the callback is cleared before the handle is closed:\n" << joined(log);
  const std::size_t again = findFrom(log, kOpenOk, close);
  ASSERT_LT(again, log.size()) << joined(log);
  for (const char* line : {"led 0x01", "acc_cal", "callback on", "rpt_mode 0x0f", "rumble 1"})
    EXPECT_LT(findFrom(log, line, again), log.size()) << line << " again after the reconnection:\n" << joined(log);
  const std::size_t rewrite = findFrom(log, block1Line(4), findFrom(log, "rpt_mode 0x0f", again));
  ASSERT_LT(rewrite, log.size()) << joined(log);
  EXPECT_EQ(nextWrite(log, rewrite), block2Line(4)) << joined(log);
  EXPECT_EQ(nodvane_cwiid_double_open_handles(), 1) << "the dropped handle was closed";
}

TEST_F(CwiidLifecycle, FiveSecondsOfSilenceCountAsALostRemote) {
  start("0 present\n0.2 silent\n");
  ASSERT_TRUE(until([&] { return dev->isValid(); }));
  const Clock::time_point silentFrom = Clock::now();
  ASSERT_TRUE(until([&] { return !dev->isValid(); }, 12)) << joined(doubleLog());
  EXPECT_GE(Clock::now() - silentFrom, std::chrono::milliseconds(4500)) << "not before the limit";
  EXPECT_TRUE(logHas("close")) << "the handle is closed:\n" << joined(doubleLog());
}

TEST_F(CwiidLifecycle, DeletingTheDeviceReturnsWithinASecondWhileSearchingAndWhileConnected) {
  const struct {
    const char* name;
    const char* script;
    int afterMs;  // after the device was made
    bool connected;
  } cases[] = {
      {"searching, at once", "0 absent\n", 0, false},
      {"searching, inside the first attempt", "0 absent\n", 300, false},
      {"searching, inside the second attempt", "0 absent\n", 1600, false},
      {"connected", "0 present\n", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.script, kCwiidUnit);
    if (c.connected) {
      ASSERT_TRUE(until([&] { return dev->isValid(); }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(c.afterMs));
    if (c.afterMs > 1000) {
      EXPECT_EQ(countOf(doubleLog(), "open flags=0x03 timeout=1 fail No wiimotes found"), 1u)
          << "in the second attempt";
    }
    EXPECT_LT(stop(), std::chrono::seconds(1));
    EXPECT_EQ(nodvane_cwiid_double_threads(), 0);
    EXPECT_EQ(nodvane_cwiid_double_open_handles(), 0);
  }
}

TEST_F(CwiidLifecycle, SamplesComeThroughCwiidsThreadWhileTheDevicesThreadSleeps) {
  // Threads inherit the name of the thread that starts them: before the
  // connection the device's thread is the only new one of its name (cwiid's
  // threads are started inside the open).
  const std::vector<std::string> earlier = threadsNamed(vrpn_WiiMote::kThreadName);
  start("0.3 present\n");
  std::vector<std::string> named;
  ASSERT_TRUE(until([&] {
    named.clear();
    for (const std::string& tid : threadsNamed(vrpn_WiiMote::kThreadName))
      if (std::find(earlier.begin(), earlier.end(), tid) == earlier.end()) named.push_back(tid);
    return !named.empty();
  }));
  ASSERT_EQ(named.size(), 1u);
  const std::string connectionThread = named[0];
  ASSERT_TRUE(until([&] { return dev->isValid(); }));
  // Everything handed over so far taken, then no mainloop() until the
  // descriptor is readable again: only cwiid's thread can make it so.
  struct pollfd p = {dev->wakeDescriptor(), POLLIN, 0};
  while (::poll(&p, 1, 0) == 1) dev->mainloop();
  ASSERT_EQ(::poll(&p, 1, 5000), 1) << "a sample handed over without anyone polling";
  const long before = voluntarySwitchesOf(connectionThread);
  ASSERT_GE(before, 0);
  for (int i = 0; i < 100; ++i) {  // a second of samples, taken as they come
    dev->mainloop();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const long after = voluntarySwitchesOf(connectionThread);
  EXPECT_LE(after - before, 5) << "the connection thread woke " << after - before << " times in a second";
  EXPECT_TRUE(dev->isValid());
}

}  // namespace
