#pragma once
// A TrackingSystem on the recording display whose chain is made by test
// factories: the server listens on 127.0.0.1 on an ephemeral port (the name
// the controller formed is recorded), the Wii Remote device uses the sim
// backend, every object logs its destruction, and each stage can be made to
// fail. Single-threaded apart from the Wii Remote device's own thread.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "app/ChainFactories.h"
#include "app/TrackingSystem.h"
#include "tests/support/RecordingDisplay.h"
#include "tests/support/RecordingGUI.h"
#include "tracking/vrpn_Tracker_Nodvane.h"
#include "vrpn_Analog.h"
#include "vrpn_Analog_Output.h"
#include "vrpn_Connection.h"
#include "vrpn_Tracker.h"
#include "wiimote/vrpn_WiiMote.h"

namespace chaintest {

// Destructions, in order: "trackerClient", "analogClient",
// "analogOutputClient", "tracker", "wiimote". Each destructor also asks the
// connection whether it is okay, so that a connection deleted too early
// shows up under the sanitizer.
inline std::vector<std::string>& deletions() {
  static std::vector<std::string> log;
  return log;
}

// mainloop calls of the Wii Remote and tracker devices, in order ("wiimote",
// "tracker"); tests add their own marks.
inline std::vector<std::string>& mainloops() {
  static std::vector<std::string> log;
  return log;
}

inline void noteDeletion(const char* what, vrpn_Connection* c) {
  deletions().push_back(what);
  if (c) (void)c->doing_okay();
}

class LoggedWiiMote : public vrpn_WiiMote {
 public:
  LoggedWiiMote(const char* name, vrpn_Connection* c) : vrpn_WiiMote(name, c, 0, 1, 1, 1) {}
  ~LoggedWiiMote() override { noteDeletion("wiimote", connectionPtr()); }
  void mainloop() override {
    mainloops().push_back("wiimote");
    vrpn_WiiMote::mainloop();
  }
  // The value the device holds for an analog-output channel.
  double outputChannel(int i) const { return o_channel[i]; }
};

class LoggedTracker : public vrpn_Tracker_Nodvane {
 public:
  using vrpn_Tracker_Nodvane::vrpn_Tracker_Nodvane;
  ~LoggedTracker() override { noteDeletion("tracker", connectionPtr()); }
  void mainloop() override {
    mainloops().push_back("tracker");
    vrpn_Tracker_Nodvane::mainloop();
  }
  double ledDistance() const { return led_distance; }
  double reportInterval() const { return report_interval; }
};

class LoggedTrackerClient : public vrpn_Tracker_Remote {
 public:
  using vrpn_Tracker_Remote::vrpn_Tracker_Remote;
  ~LoggedTrackerClient() override { noteDeletion("trackerClient", connectionPtr()); }
};

class LoggedAnalogClient : public vrpn_Analog_Remote {
 public:
  using vrpn_Analog_Remote::vrpn_Analog_Remote;
  ~LoggedAnalogClient() override { noteDeletion("analogClient", connectionPtr()); }
};

class LoggedAnalogOutputClient : public vrpn_Analog_Output_Remote {
 public:
  using vrpn_Analog_Output_Remote::vrpn_Analog_Output_Remote;
  ~LoggedAnalogOutputClient() override { noteDeletion("analogOutputClient", connectionPtr()); }
};

// The arguments the controller gave each factory, and failure switches.
struct ChainRecord {
  std::vector<std::string> connectionNames;
  std::vector<std::string> wiimoteNames;
  struct TrackerArgs {
    std::string name;
    std::string source;
    float updateRate;
    float ledDistance;
  };
  std::vector<TrackerArgs> trackers;
  std::vector<std::string> trackerClientNames;
  std::vector<std::string> analogClientNames;
  std::vector<std::string> analogOutputClientNames;

  bool failConnection = false;
  // The connection exists but cannot listen (its port is taken).
  bool connectionCannotListen = false;
  bool failWiimote = false;
  bool failTracker = false;
  bool failTrackerClient = false;
  bool failAnalogClient = false;
  bool failAnalogOutputClient = false;
};

class ChainTest : public ::testing::Test {
 protected:
  // What the controllers' display sides were told; outlives every
  // controller a test makes.
  RecordingGUI recorder;

  void SetUp() override {
    setenv("NODVANE_WIIMOTE", "sim", 1);
    recorder.reset();
    deletions().clear();
    mainloops().clear();
    factories.serverConnection = [this](const char* name) -> vrpn_Connection* {
      record.connectionNames.push_back(name);
      if (record.failConnection) return nullptr;
      if (record.connectionCannotListen) {
        blocker = vrpn_create_server_connection("127.0.0.1:0");
        std::string taken = "127.0.0.1:" + std::to_string(vrpn_server_listen_port(blocker));
        return vrpn_create_server_connection(taken.c_str());
      }
      return vrpn_create_server_connection("127.0.0.1:0");
    };
    factories.wiimote = [this](const char* name, vrpn_Connection* c) -> vrpn_WiiMote* {
      record.wiimoteNames.push_back(name);
      return record.failWiimote ? nullptr : new LoggedWiiMote(name, c);
    };
    factories.tracker = [this](const char* name, vrpn_Connection* c, const char* source, float rate,
                               float led) -> vrpn_Tracker_Nodvane* {
      record.trackers.push_back({name, source, rate, led});
      return record.failTracker ? nullptr : new LoggedTracker(name, c, source, rate, led);
    };
    factories.trackerClient = [this](const char* name, vrpn_Connection* c) -> vrpn_Tracker_Remote* {
      record.trackerClientNames.push_back(name);
      return record.failTrackerClient ? nullptr : new LoggedTrackerClient(name, c);
    };
    factories.analogClient = [this](const char* name, vrpn_Connection* c) -> vrpn_Analog_Remote* {
      record.analogClientNames.push_back(name);
      return record.failAnalogClient ? nullptr : new LoggedAnalogClient(name, c);
    };
    factories.analogOutputClient = [this](const char* name, vrpn_Connection* c) -> vrpn_Analog_Output_Remote* {
      record.analogOutputClientNames.push_back(name);
      return record.failAnalogOutputClient ? nullptr : new LoggedAnalogOutputClient(name, c);
    };
    ChainFactories::setForTesting(&factories);
  }

  void TearDown() override {
    ChainFactories::setForTesting(nullptr);
    delete blocker;
    blocker = nullptr;
  }

  // The recorded calls from index `from` on.
  std::vector<std::string> callsSince(size_t from) const { return recorder.callsSince(from); }
  size_t callCount() const { return recorder.calls.size(); }

  static void expectEmpty(const TrackingSystem& ts) {
    EXPECT_EQ(ts.connection, nullptr);
    EXPECT_EQ(ts.wiimote, nullptr);
    EXPECT_EQ(ts.tracker, nullptr);
    EXPECT_EQ(ts.trackerClient, nullptr);
    EXPECT_EQ(ts.analogClient, nullptr);
    EXPECT_EQ(ts.analogOutputClient, nullptr);
  }
  static void expectFull(const TrackingSystem& ts) {
    EXPECT_NE(ts.connection, nullptr);
    EXPECT_NE(ts.wiimote, nullptr);
    EXPECT_NE(ts.tracker, nullptr);
    EXPECT_NE(ts.trackerClient, nullptr);
    EXPECT_NE(ts.analogClient, nullptr);
    EXPECT_NE(ts.analogOutputClient, nullptr);
    EXPECT_TRUE(ts.isRunning());
  }

  ChainFactories factories;
  ChainRecord record;
  vrpn_Connection* blocker = nullptr;
};

}  // namespace chaintest
