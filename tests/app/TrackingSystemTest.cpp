// The controller: stage-code sequences, partial chains, apply, stop,
// destruction order, the pose outputs of every tracker device it makes, the
// default configuration file and the main loop.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/ConfigFile.h"
#include "tests/app/ChainFixture.h"

using chaintest::ChainTest;
using chaintest::deletions;
using chaintest::LoggedTracker;
using Calls = std::vector<std::string>;

namespace {

// What a start from an empty chain logs when nothing fails. The failure cases below show how to
// read the numbers: each stage has a begin code, then a code for failure or for success. The
// connection gives 0, 1, then 2 or 3; the Wii Remote device 4, then 5 or 7; the tracker device 8,
// then 9 or 10; the clients 11, then 12 or 13.
const Calls fullStart = {"pleaseWait", "0", "1", "3", "4", "7", "8", "10", "11", "13", "trackerStarted"};
// The order in which a whole chain must be deleted: clients first, then the devices they listen
// to. The server connection has no entry in this log, so the tests that compare against it check
// separately, through the port, that the connection went too.
const std::vector<std::string> backToFront = {"trackerClient", "analogClient", "analogOutputClient", "tracker",
                                              "wiimote"};

// True when a server can listen on 127.0.0.1:port, i.e. nobody holds it.
bool portIsFree(unsigned short port) {
  std::string name = "127.0.0.1:" + std::to_string(port);
  vrpn_Connection* probe = vrpn_create_server_connection(name.c_str());
  bool ok = probe->doing_okay();
  // The probe holds the port itself when it succeeds, so it has to go before returning; otherwise
  // the check would occupy the very port it reports as free.
  delete probe;
  return ok;
}

}  // namespace

// A fresh controller has its display side and defaults but no stage of the chain. The display
// change is already pending here, before anything was started.
TEST_F(ChainTest, ConstructionSetsDefaultsAndMakesItsDisplaySide) {
  TrackingSystem ts(recorder.factory());
  EXPECT_FLOAT_EQ(ts.config.ledDistance, 0.205f);
  EXPECT_EQ(ts.config.trackerName, "Tracker0");
  expectEmpty(ts);
  ASSERT_NE(ts.gui, nullptr);
  EXPECT_EQ(recorder.display, ts.gui);
  EXPECT_EQ(recorder.controller, &ts);
  EXPECT_TRUE(ts.hasDisplayChange());
  EXPECT_EQ(ts.positionText, "Report not yet received.");
  EXPECT_EQ(ts.orientationText, "Report not yet received.");
  EXPECT_EQ(ts.reportRate, 0.0f);
  EXPECT_FALSE(ts.batteryRefreshWanted);
  EXPECT_EQ(ts.batteryText, "");
  EXPECT_FALSE(ts.hasCameraSensitivity());
  EXPECT_FALSE(ts.isRunning());
  // Only the constructor touched the display side: it made it.
  EXPECT_EQ(recorder.calls, Calls{"created"});
}

TEST_F(ChainTest, StartFromEmptyBuildsEveryStageWithTheFixedNames) {
  TrackingSystem ts(recorder.factory());
  // The mark is taken after construction, so the "created" entry of the display side does not
  // count among the calls of the start.
  size_t mark = callCount();
  ts.startTracker();
  EXPECT_EQ(callsSince(mark), fullStart);
  expectFull(ts);
  EXPECT_EQ(record.connectionNames, std::vector<std::string>{":3883"});
  EXPECT_EQ(record.wiimoteNames, std::vector<std::string>{"WiiMote0"});
  ASSERT_EQ(record.trackers.size(), 1u);
  EXPECT_EQ(record.trackers[0].name, "Tracker0");
  // In VRPN a leading '*' on the source name tells the tracker to find the analog device on its
  // own server connection instead of opening a client connection to it.
  EXPECT_EQ(record.trackers[0].source, "*WiiMote0");
  EXPECT_EQ(record.trackers[0].updateRate, 60.0f);
  EXPECT_EQ(record.trackers[0].ledDistance, 0.205f);
  EXPECT_EQ(record.trackerClientNames, std::vector<std::string>{"Tracker0"});
  EXPECT_EQ(record.analogClientNames, std::vector<std::string>{"WiiMote0"});
  EXPECT_EQ(record.analogOutputClientNames, std::vector<std::string>{"WiiMote0"});
  // The Wii Remote device announces no channel count: the client's 128 stands.
  EXPECT_TRUE(ts.hasCameraSensitivity());

  // A start on the running chain changes nothing.
  vrpn_Connection* c = ts.connection;
  // Both pointers are compared after the second start, together with the number of trackers asked
  // for, since a replaced device could come back at the same address.
  vrpn_Tracker_Nodvane* t = ts.tracker;
  mark = callCount();
  ts.startTracker();
  // A start on a running chain still talks to the display, but no stage code stands between the
  // two calls, because no stage is begun.
  EXPECT_EQ(callsSince(mark), (Calls{"pleaseWait", "trackerStarted"}));
  EXPECT_EQ(ts.connection, c);
  EXPECT_EQ(ts.tracker, t);
  EXPECT_EQ(record.trackers.size(), 1u);
}

// Destroying one stage also removes those built on it, and the next start resumes at the first one
// missing. After destroyTracker, for example, the connection and the Wii Remote device remain, so
// the codes begin at 8 and neither 0 nor 4 is seen again.
TEST_F(ChainTest, EachResetRebuildsFromItsStageAndKeepsTheEarlierOnes) {
  struct Case {
    const char* name;
    void (TrackingSystem::*destroy)();
    Calls expected;
    // Which of the first three stages must survive the destroy call. The clients need no flag:
    // they are gone after each of the four operations.
    bool keepsConnection, keepsWiimote, keepsTracker;
  };
  const Case cases[] = {
      {"server connection", &TrackingSystem::destroyAll, fullStart, false, false, false},
      {"Wii Remote device",
       &TrackingSystem::destroyWiimote,
       {"pleaseWait", "4", "7", "8", "10", "11", "13", "trackerStarted"},
       true,
       false,
       false},
      {"tracker device",
       &TrackingSystem::destroyTracker,
       {"pleaseWait", "8", "10", "11", "13", "trackerStarted"},
       true,
       true,
       false},
      {"clients", &TrackingSystem::destroyClients, {"pleaseWait", "11", "13", "trackerStarted"}, true, true, true},
  };
  // One controller serves all the cases. Each case ends with a full chain again, and the next one
  // relies on that as its starting point.
  TrackingSystem ts(recorder.factory());
  ts.startTracker();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vrpn_Connection* conn = ts.connection;
    vrpn_WiiMote* wii = ts.wiimote;
    vrpn_Tracker_Nodvane* trk = ts.tracker;
    // The numbers of objects asked for so far are read before the destroy call, so that the growth
    // after the restart shows exactly which factories were used again.
    const size_t connectionsMade = record.connectionNames.size();
    const size_t wiimotesMade = record.wiimoteNames.size();
    const size_t trackersMade = record.trackers.size();
    size_t mark = callCount();
    (ts.*c.destroy)();
    EXPECT_TRUE(callsSince(mark).empty()) << "destroy operations do not talk to the GUI";
    EXPECT_EQ(ts.trackerClient, nullptr);
    EXPECT_EQ(ts.analogClient, nullptr);
    EXPECT_EQ(ts.analogOutputClient, nullptr);
    EXPECT_FALSE(ts.isRunning());
    ts.startTracker();
    // The mark still dates from before the destroy call, so this list covers the destroy and the
    // start together; the check above showed that the destroy added nothing to it.
    EXPECT_EQ(callsSince(mark), c.expected);
    expectFull(ts);
    // A kept stage is the same object, and its factory was not asked again
    // (a pointer alone could not tell: a new object may reuse the memory).
    EXPECT_EQ(record.connectionNames.size(), connectionsMade + (c.keepsConnection ? 0 : 1));
    EXPECT_EQ(record.wiimoteNames.size(), wiimotesMade + (c.keepsWiimote ? 0 : 1));
    EXPECT_EQ(record.trackers.size(), trackersMade + (c.keepsTracker ? 0 : 1));
    // The addresses are compared only for a stage that was kept. For a rebuilt one neither
    // equality nor inequality would prove anything.
    if (c.keepsConnection) {
      EXPECT_EQ(ts.connection, conn);
    }
    if (c.keepsWiimote) {
      EXPECT_EQ(ts.wiimote, wii);
    }
    if (c.keepsTracker) {
      EXPECT_EQ(ts.tracker, trk);
    }
  }
}

// Each case makes one stage fail, checks what is left standing, then clears the failure and starts
// the same controller again. The retry must pick up at the failed stage: after a failed tracker
// device the first run ends in 8, 9 and the second goes straight to 8, 10.
TEST_F(ChainTest, AFailingStageStopsTheStartAndARetryResumesThere) {
  struct Case {
    const char* name;
    // A pointer to the flag in the shared record, so that the same loop can switch any one failure
    // on and later off.
    bool chaintest::ChainRecord::*failure;
    Calls expected;
    bool connection, wiimote, tracker, trackerClient, analogClient, analogOutputClient;
    Calls retry;
  };
  using R = chaintest::ChainRecord;
  const Case cases[] = {
      {"no connection",
       &R::failConnection,
       {"pleaseWait", "0", "1", "2"},
       false,
       false,
       false,
       false,
       false,
       false,
       fullStart},
      {"connection cannot listen",
       &R::connectionCannotListen,
       {"pleaseWait", "0", "1", "2"},
       false,
       false,
       false,
       false,
       false,
       false,
       fullStart},
      {"Wii Remote device",
       &R::failWiimote,
       {"pleaseWait", "0", "1", "3", "4", "5"},
       true,
       false,
       false,
       false,
       false,
       false,
       {"pleaseWait", "4", "7", "8", "10", "11", "13", "trackerStarted"}},
      {"tracker device",
       &R::failTracker,
       {"pleaseWait", "0", "1", "3", "4", "7", "8", "9"},
       true,
       true,
       false,
       false,
       false,
       false,
       {"pleaseWait", "8", "10", "11", "13", "trackerStarted"}},
      {"tracker client",
       &R::failTrackerClient,
       {"pleaseWait", "0", "1", "3", "4", "7", "8", "10", "11", "12"},
       true,
       true,
       true,
       false,
       false,
       false,
       {"pleaseWait", "11", "13", "trackerStarted"}},
      // The tracker client exists: the chain counts as running and a start
      // leaves the partial clients alone.
      {"analog client",
       &R::failAnalogClient,
       {"pleaseWait", "0", "1", "3", "4", "7", "8", "10", "11", "12"},
       true,
       true,
       true,
       true,
       false,
       true,
       {"pleaseWait", "trackerStarted"}},
      {"analog-output client",
       &R::failAnalogOutputClient,
       {"pleaseWait", "0", "1", "3", "4", "7", "8", "10", "11", "12"},
       true,
       true,
       true,
       true,
       true,
       false,
       {"pleaseWait", "trackerStarted"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new record clears the names and counts that the previous case collected, so each case
    // counts from zero.
    record = chaintest::ChainRecord();
    record.*c.failure = true;
    {
      TrackingSystem ts(recorder.factory());
      size_t mark = callCount();
      ts.startTracker();
      EXPECT_EQ(callsSince(mark), c.expected);
      EXPECT_EQ(ts.connection != nullptr, c.connection);
      EXPECT_EQ(ts.wiimote != nullptr, c.wiimote);
      EXPECT_EQ(ts.tracker != nullptr, c.tracker);
      EXPECT_EQ(ts.trackerClient != nullptr, c.trackerClient);
      EXPECT_EQ(ts.analogClient != nullptr, c.analogClient);
      EXPECT_EQ(ts.analogOutputClient != nullptr, c.analogOutputClient);
      // Running means that the tracker client exists. With only an analog or analog-output client
      // missing the chain still counts as running, which is why the retry of those two cases shows
      // no stage code.
      EXPECT_EQ(ts.isRunning(), c.trackerClient);
      // This holds even in the analog client case, where both the tracker client and the
      // analog-output client exist.
      EXPECT_FALSE(ts.hasCameraSensitivity());
      // The failed stage's reason is the line its creation wrote: only the
      // connection that cannot listen writes one here.
      if (c.failure == &R::connectionCannotListen)
        EXPECT_NE(ts.stageProblem().find("Address already in use. Is another server running on this port?"),
                  std::string::npos)
            << ts.stageProblem();
      else
        EXPECT_EQ(ts.stageProblem(), "");

      // Only the flag changes between the two starts; the controller and its remaining stages
      // stay, so the second start works on the partial chain that the first one left.
      record.*c.failure = false;
      mark = callCount();
      ts.startTracker();
      EXPECT_EQ(callsSince(mark), c.retry);
      EXPECT_TRUE(ts.isRunning());
      EXPECT_EQ(ts.stageProblem(), "") << "a stage that came up has no problem";
    }
    // The controller went out of scope just above, so its chain is gone before the fixture's
    // blocker is deleted. Deleting null does nothing, so cases without a blocker may pass here,
    // and the null set afterwards prevents a second deletion.
    delete blocker;
    blocker = nullptr;
  }
}

TEST_F(ChainTest, AWiiRemoteDeviceWithoutABackendIsAFailedStage) {
  // The variable is set before the start, so it is in force when the start comes to make the Wii
  // Remote device.
  setenv("NODVANE_WIIMOTE", "no-such-backend", 1);
  TrackingSystem ts(recorder.factory());
  size_t mark = callCount();
  testing::internal::CaptureStderr();
  ts.startTracker();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(callsSince(mark), (Calls{"pleaseWait", "0", "1", "3", "4", "5"}));
  EXPECT_NE(ts.connection, nullptr);
  EXPECT_EQ(ts.wiimote, nullptr);
  EXPECT_NE(err.find("no-such-backend"), std::string::npos) << err;
  EXPECT_NE(ts.stageProblem().find("no-such-backend"), std::string::npos) << ts.stageProblem();
  // stageProblem holds the reason without a line end; the line on standard error is the same text
  // with one added.
  EXPECT_NE(err.find(ts.stageProblem() + "\n"), std::string::npos) << "the reason is a line written on standard error";
}

TEST_F(ChainTest, ATrackerNameTooLongForVrpnIsAFailedStage) {
  TrackingSystem ts(recorder.factory());
  ts.startTracker();
  ASSERT_TRUE(ts.isRunning());
  // One character beyond the limit: 96 are refused here, while the name of 95 further down is
  // served.
  const std::string longName(96, 'n');
  size_t mark = callCount();
  testing::internal::CaptureStderr();
  // The chain is running, so applying rebuilds the tracker stage at once and its failure comes
  // back as false.
  EXPECT_FALSE(ts.applyConfig(TrackerConfig(0.2f, longName)));
  std::string err = testing::internal::GetCapturedStderr();
  const Calls calls = callsSince(mark);
  // The size is asserted first because the next check steps back two entries from the end, which
  // must not go before the beginning of the list.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ((Calls{calls.end() - 2, calls.end()}), (Calls{"8", "9"}));
  EXPECT_EQ(ts.tracker, nullptr);
  EXPECT_NE(ts.connection, nullptr);
  EXPECT_NE(ts.wiimote, nullptr);
  // The refused name stays in force although no device carries it, so a further start would meet
  // the same refusal until another configuration is applied.
  EXPECT_EQ(ts.config.trackerName, longName);
  EXPECT_NE(err.find("Tracker Device: the tracker name \"" + longName + "\" is too long for VRPN"), std::string::npos)
      << err;
  EXPECT_EQ(ts.stageProblem(),
            "Tracker Device: the tracker name \"" + longName + "\" is too long for VRPN; choose a shorter name");
  // The chain is no longer running, so a 95-character name is only taken;
  // the next start serves it.
  EXPECT_TRUE(ts.applyConfig(TrackerConfig(0.2f, std::string(95, 'm'))));
  ts.startTracker();
  EXPECT_TRUE(ts.isRunning());
}

// A device registers its name up to the last '@' and without a leading '*':
// such names are refused before any device is made, naming the character,
// although TrackerConfig takes them.
TEST_F(ChainTest, ATrackerNameVrpnCannotCarryIsAFailedStage) {
  // A name together with the part of the message that must name the character at fault. A name
  // with both characters, such as "*@x", is reported for its '@'.
  struct Case {
    std::string name;
    const char* says;
  };
  const Case cases[] = {
      {"Trk@x", "contains '@'"},
      {"@", "contains '@'"},
      {"*", "begins with '*'"},
      {"@host", "contains '@'"},
      {"*@x", "contains '@'"},
      {"*Tracker0", "begins with '*'"},
      {"T@" + std::string(100, 'h'), "contains '@'"},  // the device would register just "T"
  };
  TrackingSystem ts(recorder.factory());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round needs a running chain, because only then does applying a configuration try to
    // build a tracker device. The previous round left the chain without one, so this start builds
    // it under the valid name that was put back.
    ts.startTracker();
    ASSERT_TRUE(ts.isRunning());
    deletions().clear();
    size_t mark = callCount();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ts.applyConfig(TrackerConfig(0.2f, c.name)));
    std::string err = testing::internal::GetCapturedStderr();
    const Calls calls = callsSince(mark);
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ((Calls{calls.end() - 2, calls.end()}), (Calls{"8", "9"}));
    EXPECT_EQ(ts.tracker, nullptr);
    // Only the old tracker and its clients went; no device of the new name
    // was made (and deleted again).
    EXPECT_EQ(std::count(deletions().begin(), deletions().end(), "tracker"), 1);
    EXPECT_EQ(ts.config.trackerName, c.name);
    EXPECT_NE(err.find("Tracker Device: the tracker name \"" + c.name + "\" " + c.says), std::string::npos) << err;
    EXPECT_NE(err.find("; choose a name"), std::string::npos) << err;
    // The last case has 102 characters, more than the 95 that fit, yet it must be refused for its
    // '@' and not for its length.
    EXPECT_EQ(err.find("too long"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // With the tracker gone the chain is not running, so this only stores a valid name and returns
    // true; the start at the top of the next round builds the device.
    ASSERT_TRUE(ts.applyConfig(TrackerConfig(0.2f, "Tracker0")));
  }
  // A '*' or '@' further in is no trouble for a name without '@'.
  EXPECT_TRUE(ts.applyConfig(TrackerConfig(0.2f, "T*x")));
  ts.startTracker();
  EXPECT_TRUE(ts.isRunning());
}

// Each create operation depends on the stage before it. Without that stage it returns false and
// reports no stage code, unlike a stage that was tried and failed.
TEST_F(ChainTest, CreateOperationsWithAMissingEarlierStageFailSilently) {
  TrackingSystem ts(recorder.factory());
  size_t mark = callCount();
  EXPECT_FALSE(ts.createWiimote());
  EXPECT_FALSE(ts.createTracker());
  EXPECT_FALSE(ts.createClients());
  EXPECT_TRUE(callsSince(mark).empty());
  expectEmpty(ts);

  // With the chain up to the clients, createTracker after destroyWiimote
  // leaves neither a tracker device nor clients behind.
  ts.startTracker();
  // This removes the Wii Remote device with the tracker and clients behind it but leaves the
  // connection, so what createTracker misses here is the stage directly before its own.
  ts.destroyWiimote();
  mark = callCount();
  EXPECT_FALSE(ts.createTracker());
  EXPECT_FALSE(ts.createClients());
  EXPECT_TRUE(callsSince(mark).empty());
  EXPECT_NE(ts.connection, nullptr);
  EXPECT_EQ(ts.tracker, nullptr);
  EXPECT_EQ(ts.trackerClient, nullptr);
  EXPECT_TRUE(record.trackers.size() == 1u);
}

TEST_F(ChainTest, StopDeletesFromTheBackAndBlanksTheDisplay) {
  TrackingSystem ts(recorder.factory());
  ts.startTracker();
  // The port must be read while the connection exists; after the stop there is nothing left to
  // ask.
  unsigned short port = vrpn_server_listen_port(ts.connection);
  ASSERT_NE(port, 0);
  // Marks the pending change as shown, so that the change found after the stop can only come from
  // what happened in between.
  ts.displayShown();
  // The battery text and the rate are set by hand, so the stop has something to clear; a rate left
  // at its initial 0 would pass the later check whatever the stop did.
  ts.batteryText = "87.5%";
  ts.reportRate = 60.0f;
  deletions().clear();

  size_t mark = callCount();
  ts.stopTracker();
  EXPECT_EQ(callsSince(mark), (Calls{"pleaseWait", "trackerStopped"}));
  EXPECT_EQ(deletions(), backToFront);
  expectEmpty(ts);
  EXPECT_TRUE(portIsFree(port)) << "the server connection was deleted";
  // The blanked texts are a single space, not empty, and they replace the "Report not yet
  // received." that construction puts in the position and orientation.
  EXPECT_EQ(ts.positionText, " ");
  EXPECT_EQ(ts.orientationText, " ");
  EXPECT_EQ(ts.batteryText, " ");
  EXPECT_EQ(ts.reportRate, 0.0f);
  EXPECT_TRUE(ts.hasDisplayChange());

  // A restart begins with stage code 0 and leaves the blanked texts alone.
  mark = callCount();
  ts.startTracker();
  EXPECT_EQ(callsSince(mark), fullStart);
  EXPECT_EQ(ts.positionText, " ");
  EXPECT_EQ(ts.batteryText, " ");
}

TEST_F(ChainTest, DestructorDeletesTheChainFromTheBack) {
  // Declared outside the block because it is used after the controller, and the connection it was
  // read from, are gone.
  unsigned short port;
  {
    TrackingSystem ts(recorder.factory());
    ts.startTracker();
    port = vrpn_server_listen_port(ts.connection);
    // Clears earlier entries, so that the log read after the block contains only what the
    // destructor deleted.
    deletions().clear();
  }
  EXPECT_EQ(deletions(), backToFront);
  EXPECT_TRUE(portIsFree(port));
}

// A remote client in another program must not notice an apply except by the new tracker name. The
// test plays both sides in one thread: it connects a client that waits for "Head1" while the
// device is still "Tracker0", applies the new name and expects reports over the same unbroken
// link.
TEST_F(ChainTest, ApplyOnARunningChainKeepsConnectionWiimoteAndRemoteLinks) {
  TrackingSystem ts(recorder.factory());
  ts.startTracker();
  vrpn_Connection* conn = ts.connection;
  vrpn_WiiMote* wii = ts.wiimote;
  std::string where = "127.0.0.1:" + std::to_string(vrpn_server_listen_port(conn));

  // A remote client, on its own client connection, of the name to come.
  vrpn_Connection* clientLink = vrpn_get_connection_by_name(where.c_str());
  ASSERT_NE(clientLink, nullptr);
  // Counts the dropped-connection messages on the client's link. Finding the link connected at the
  // end would not be enough, since it could have been lost and made again.
  int drops = 0;
  clientLink->register_handler(
      clientLink->register_message_type(vrpn_dropped_connection),
      [](void* userdata, vrpn_HANDLERPARAM) {
        ++*static_cast<int*>(userdata);
        return 0;
      },
      &drops);
  vrpn_Tracker_Remote remote(("Head1@" + where).c_str(), clientLink);
  int received = 0;
  remote.register_change_handler(&received,
                                 [](void* userdata, const vrpn_TRACKERCB) { ++*static_cast<int*>(userdata); });
  // Services both ends by hand until the condition holds or 10 s have passed: the devices first,
  // then the server connection that carries their messages, then the client. ts.tracker is read
  // anew on each turn, so the same helper works after the apply has replaced the device.
  auto pump = [&](auto done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      ts.wiimote->mainloop();
      ts.tracker->mainloop();
      conn->mainloop();
      remote.mainloop();
      vrpn_SleepMsecs(1);
    }
  };
  // The link must be up before the apply; otherwise the test could not show that it survived.
  pump([&] { return clientLink->connected(); });
  ASSERT_TRUE(clientLink->connected());
  EXPECT_EQ(received, 0) << "no device of that name yet";

  size_t mark = callCount();
  const size_t trackersMade = record.trackers.size();
  deletions().clear();
  EXPECT_TRUE(ts.applyConfig(TrackerConfig(0.3f, "Head1")));
  EXPECT_EQ(callsSince(mark), (Calls{"pleaseWait", "8", "10", "11", "13", "trackerStarted"}));
  EXPECT_EQ(ts.connection, conn);
  EXPECT_EQ(ts.wiimote, wii);
  // The old head tracker device (and its clients) went, a new one was made.
  // (Comparing the pointers would not show it: the allocator may hand the
  // new device the old one's memory.)
  EXPECT_EQ(deletions(), (std::vector<std::string>{"trackerClient", "analogClient", "analogOutputClient", "tracker"}));
  EXPECT_EQ(record.trackers.size(), trackersMade + 1);
  EXPECT_EQ(ts.config.trackerName, "Head1");
  EXPECT_FLOAT_EQ(ts.config.ledDistance, 0.3f);
  EXPECT_EQ(record.trackers.back().name, "Head1");
  EXPECT_EQ(record.trackers.back().ledDistance, 0.3f);
  // The cast reaches the accessor of the test's own tracker class. The tolerance is needed because
  // 0.3f widened to double is about 1.2e-8 away from 0.3.
  EXPECT_NEAR(static_cast<LoggedTracker*>(ts.tracker)->ledDistance(), 0.3, 1e-6);
  EXPECT_EQ(record.trackerClientNames.back(), "Head1");
  expectFull(ts);

  pump([&] { return received > 0; });
  EXPECT_GT(received, 0) << "the new tracker reaches the remote client under its new name";
  EXPECT_TRUE(clientLink->connected());
  EXPECT_EQ(drops, 0) << "the remote client's link survived the apply";
  // vrpn_get_connection_by_name counts a reference for its caller, which is given back here. The
  // remote tracker holds its own until it goes out of scope.
  clientLink->removeReference();
}

// The opentrack output goes with every tracker device the controller makes:
// the first, the one an apply makes, the one a reset of the tracker stage
// makes and those of a stop and a start; the sender outlives them all.
TEST_F(ChainTest, EveryTrackerDeviceItMakesSendsItsNewPosesToOpentrack) {
  // A UDP socket of ours on 127.0.0.1 standing in for opentrack.
  const int opentrack = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(opentrack, 0);
  // The zeroed address leaves the port at 0, so bind picks any free one, and getsockname below
  // reads back which one it was, for use in the output's destination.
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof at;
  ASSERT_EQ(bind(opentrack, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(getsockname(opentrack, reinterpret_cast<sockaddr*>(&at), &length), 0);
  PoseOutputs outputs;
  std::string error;
  ASSERT_TRUE(outputs.add("--opentrack", "127.0.0.1:" + std::to_string(ntohs(at.sin_port)), 3883, error)) << error;
  ASSERT_TRUE(outputs.setSmoothing("", error)) << error;

  // The outputs are moved into the controller, so from here on they are examined through
  // ts.poseOutputs and no longer through the local variable.
  TrackingSystem ts(recorder.factory(), std::move(outputs));
  EXPECT_TRUE(ts.poseOutputs.has("--opentrack"));
  EXPECT_TRUE(ts.poseOutputs.smoothing());
  // What earlier devices sent is dropped first: a datagram then comes from
  // the device in place.
  auto aDatagramArrives = [&] {
    // The buffer is larger than the 48 bytes expected, so a longer datagram shows its greater
    // length instead of being cut to the right one.
    unsigned char bytes[64];
    // MSG_DONTWAIT makes recv fail at once when nothing is queued, which ends the draining.
    while (recv(opentrack, bytes, sizeof bytes, MSG_DONTWAIT) >= 0) {
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      // Without a running chain the pointers used below may be null, so the wait ends here and
      // does not run to its deadline.
      if (!ts.isRunning()) return false;
      ts.wiimote->mainloop();
      ts.tracker->mainloop();
      ts.connection->mainloop();
      if (recv(opentrack, bytes, sizeof bytes, MSG_DONTWAIT) == 48) return true;
      vrpn_SleepMsecs(1);
    }
    return false;
  };
  ts.startTracker();
  EXPECT_TRUE(aDatagramArrives()) << "the first device";
  EXPECT_TRUE(ts.applyConfig(TrackerConfig(0.3f, "Head1")));
  EXPECT_TRUE(aDatagramArrives()) << "the device of an apply";
  ts.destroyTracker();
  ts.startTracker();
  EXPECT_TRUE(aDatagramArrives()) << "the device of the tracker stage's reset";
  ts.stopTracker();
  ts.startTracker();
  EXPECT_TRUE(aDatagramArrives()) << "the device of a stop and a start";
  // One device each for the first start, the apply, the reset and the restart, so every datagram
  // check above had a device of its own.
  EXPECT_EQ(record.trackers.size(), 4u);
  close(opentrack);
}

// The counterpart of an apply on a running chain: the configuration is taken and a leftover
// tracker device is removed, but nothing is built and the result is true. The next start then uses
// the new values.
TEST_F(ChainTest, ApplyOnAChainThatIsNotRunningOnlyTakesTheConfiguration) {
  struct Case {
    const char* name;
    bool chaintest::ChainRecord::*failure;  // null: no chain at all
    bool keepsConnection, keepsWiimote;
  };
  using R = chaintest::ChainRecord;
  const Case cases[] = {
      {"stopped", nullptr, false, false},
      {"connection and Wii Remote device", &R::failTracker, true, true},
      {"up to the tracker device", &R::failTrackerClient, true, true},
      {"connection only", &R::failWiimote, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    record = chaintest::ChainRecord();
    TrackingSystem ts(recorder.factory());
    // The failure stops the start partway and so leaves the partial chain that the case names. It
    // is cleared again so that the start at the end can complete.
    if (c.failure) {
      record.*c.failure = true;
      ts.startTracker();
      record.*c.failure = false;
    }
    vrpn_Connection* conn = ts.connection;
    vrpn_WiiMote* wii = ts.wiimote;
    size_t trackersBefore = record.trackers.size();
    size_t mark = callCount();
    EXPECT_TRUE(ts.applyConfig(TrackerConfig(0.15f, "Other")));
    EXPECT_EQ(callsSince(mark), (Calls{"pleaseWait", "trackerStopped"}));
    EXPECT_EQ(record.trackers.size(), trackersBefore) << "nothing is created";
    // In the case that stops at the tracker client a tracker device did exist before the apply. It
    // is deleted although the chain was not running, since it carries the old name and distance.
    EXPECT_EQ(ts.tracker, nullptr);
    EXPECT_EQ(ts.trackerClient, nullptr);
    EXPECT_EQ(ts.analogClient, nullptr);
    EXPECT_EQ(ts.analogOutputClient, nullptr);
    EXPECT_EQ(ts.connection, conn);
    EXPECT_EQ(ts.wiimote, wii);
    EXPECT_EQ(ts.connection != nullptr, c.keepsConnection);
    EXPECT_EQ(ts.wiimote != nullptr, c.keepsWiimote);
    EXPECT_EQ(ts.config.trackerName, "Other");

    ts.startTracker();
    // Asserted because back() on an empty vector is undefined.
    ASSERT_FALSE(record.trackers.empty());
    EXPECT_EQ(record.trackers.back().name, "Other");
    EXPECT_EQ(record.trackers.back().ledDistance, 0.15f);
    EXPECT_EQ(record.trackerClientNames.back(), "Other");
    EXPECT_TRUE(ts.isRunning());
  }
}

TEST_F(ChainTest, ApplyWhoseRebuildFailsReturnsFalseAndKeepsTheEarlierStages) {
  struct Case {
    const char* name;
    bool chaintest::ChainRecord::*failure;
    Calls expected;
  };
  using R = chaintest::ChainRecord;
  const Case cases[] = {
      {"tracker device", &R::failTracker, {"pleaseWait", "8", "9"}},
      {"tracker client", &R::failTrackerClient, {"pleaseWait", "8", "10", "11", "12"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    record = chaintest::ChainRecord();
    TrackingSystem ts(recorder.factory());
    ts.startTracker();
    vrpn_Connection* conn = ts.connection;
    vrpn_WiiMote* wii = ts.wiimote;
    // Set only after the first start has succeeded, so that it is the rebuild within the apply
    // that fails.
    record.*c.failure = true;
    size_t mark = callCount();
    EXPECT_FALSE(ts.applyConfig(TrackerConfig(0.25f, "Broken")));
    EXPECT_EQ(callsSince(mark), c.expected);
    // A failed rebuild does not bring back the old configuration: the new name stays in force with
    // the chain down.
    EXPECT_EQ(ts.config.trackerName, "Broken");
    EXPECT_EQ(ts.connection, conn);
    EXPECT_EQ(ts.wiimote, wii);
    EXPECT_FALSE(ts.isRunning());
  }
}

// ---- default configuration file -------------------------------------------

class DefaultConfigTest : public ChainTest {
 protected:
  // The default file is named relative to the working directory, so each test moves into a fresh
  // directory of its own, where it can neither read nor overwrite a file of the user.
  void SetUp() override {
    ChainTest::SetUp();
    char buffer[4096];
    ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
    previousDir = buffer;
    // A writable array, not a pointer to a literal, because mkdtemp replaces the six X in place.
    char pattern[] = "/tmp/nodvane-app-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }
  void TearDown() override {
    // Empty when SetUp stopped before it had noted the directory; there is then nowhere to return
    // to.
    if (!previousDir.empty()) {
      EXPECT_EQ(chdir(previousDir.c_str()), 0);
    }
    std::remove((dir + "/default.nodvaneconfig").c_str());
    // rmdir removes only an empty directory, so a test that creates other files has to delete them
    // itself.
    rmdir(dir.c_str());
    ChainTest::TearDown();
  }
  static void writeDefault(const std::string& content) {
    // Binary mode keeps the bytes as given, so that the line ends a case is about reach the reader
    // unchanged.
    std::ofstream out("default.nodvaneconfig", std::ios::binary);
    out << content;
  }
  static std::string configText(float distance, const std::string& name) {
    std::ostringstream out;
    // Uses the program's own writer, so these files follow the format it saves.
    out << TrackerConfig(distance, name);
    return out.str();
  }
  // What the reader throws for `content`.
  static std::string readerError(const std::string& content) {
    // Reads the content directly to learn the reader's message, so the tests fix the lines around
    // it without repeating its wording.
    std::istringstream in(content);
    TrackerConfig scratch = TrackerConfig::defaults();
    try {
      in >> scratch;
    } catch (const std::exception& e) {
      return e.what();
    }
    ADD_FAILURE() << "the reader accepted the invalid content";
    return "";
  }

  std::string previousDir;
  std::string dir;
};

TEST_F(DefaultConfigTest, LoadsTheFileOrSaysWhyNot) {
  struct Case {
    const char* name;
    bool writeFile;
    std::string content;
    bool result;
    bool invalid;  // stderr shows the two lines with the reader's error
    float distance;
    std::string trackerName;
  };
  const Case cases[] = {
      {"no file", false, "", false, false, 0.205f, "Tracker0"},
      {"valid file", true, configText(0.31f, "Head7"), true, false, 0.31f, "Head7"},
      {"valid file with CR LF", true, "NODVANECONFIG\r\nDONOTEDITBYHAND\r\n0.1\r\nCRLF\r\n", true, false, 0.1f, "CRLF"},
      {"no line end after the last line", true, "NODVANECONFIG\nDONOTEDITBYHAND\n0.1\nLast", true, false, 0.1f, "Last"},
      {"not a configuration", true, "hello\n", false, true, 0.205f, "Tracker0"},
      {"distance out of range", true, "NODVANECONFIG\nDONOTEDITBYHAND\n5\nTracker9\n", false, true, 0.205f, "Tracker0"},
      {"empty file", true, "", false, true, 0.205f, "Tracker0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one directory, so the file of the case before has to go, above all for a
    // case that wants none.
    std::remove("default.nodvaneconfig");
    if (c.writeFile) writeDefault(c.content);
    TrackingSystem ts(recorder.factory());
    testing::internal::CaptureStderr();
    bool result = ts.loadDefaultConfig();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.result);
    if (c.invalid) {
      EXPECT_EQ(err, "Could not load configuration from default.nodvaneconfig\nException details: " +
                         readerError(c.content) + "\n");
    } else {
      EXPECT_EQ(err, "");
    }
    // An invalid file leaves both values as they were. With the distance 5, for example, the name
    // "Tracker9" on the next line is not taken either.
    EXPECT_FLOAT_EQ(ts.config.ledDistance, c.distance);
    EXPECT_EQ(ts.config.trackerName, c.trackerName);
  }
}

TEST_F(DefaultConfigTest, OnlyARegularFileIsRead) {
  // A named pipe would block the program's one thread in the open until some
  // writer came. A writer waiting to offer a valid configuration shows it:
  // were the pipe opened, its content would be taken.
  ASSERT_EQ(mkfifo("default.nodvaneconfig", 0600), 0);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    const std::string text = configText(0.31f, "FromPipe");
    while (!stop) {
      // Opened without blocking, a pipe that nobody reads fails with ENXIO instead of waiting, so
      // the loop can look at the stop flag and the thread can end when the pipe is never opened.
      int fd = open("default.nodvaneconfig", O_WRONLY | O_NONBLOCK);
      if (fd < 0) {
        if (errno != ENXIO) return;  // ENXIO: no reader yet
        vrpn_SleepMsecs(1);
        continue;
      }
      EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
      close(fd);
      return;
    }
  });
  TrackingSystem ts(recorder.factory());
  testing::internal::CaptureStderr();
  bool result = ts.loadDefaultConfig();
  std::string err = testing::internal::GetCapturedStderr();
  // The writer is stopped and joined before the first ASSERT that follows: returning from the test
  // with the thread still joinable would terminate the program.
  stop = true;
  writer.join();
  EXPECT_FALSE(result);
  EXPECT_EQ(err,
            "Could not read configuration file default.nodvaneconfig: a named pipe (FIFO), not a regular file"
            " - name a configuration file with --config\n");
  EXPECT_EQ(ts.config.trackerName, "Tracker0");
  ASSERT_EQ(std::remove("default.nodvaneconfig"), 0);

  // A directory of that name cannot be opened as a file either.
  ASSERT_EQ(mkdir("default.nodvaneconfig", 0700), 0);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ts.loadDefaultConfig());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Could not read configuration file default.nodvaneconfig: a directory, not a regular file"
            " - name a configuration file with --config\n");
  EXPECT_EQ(ts.config.trackerName, "Tracker0");
  ASSERT_EQ(rmdir("default.nodvaneconfig"), 0);

  // A symbolic link to a regular file is read as that file.
  std::ofstream("linked.nodvaneconfig") << configText(0.31f, "Linked");
  ASSERT_EQ(symlink("linked.nodvaneconfig", "default.nodvaneconfig"), 0);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(ts.loadDefaultConfig());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(ts.config.trackerName, "Linked");
  // Only the link's target needs removing here; the link bears the default name, and TearDown
  // removes that.
  EXPECT_EQ(std::remove("linked.nodvaneconfig"), 0);
}

namespace {

// ts.loadDefaultConfig() by a user without root's powers (root may read any
// file): in a child process as "nobody" when this process is root, else here.
bool loadUnprivileged(TrackingSystem& ts) {
  if (geteuid() != 0) return ts.loadDefaultConfig();
  // The child inherits the redirected standard error, so its message lands in the caller's
  // capture. What it changes in ts stays in its own copy; only the result comes back, as exit
  // status 0 for loaded and 1 for not loaded.
  pid_t child = fork();
  if (child == 0) {
    // The groups are given up before the user, because after setuid the process no longer has the
    // right to change them. Status 3 keeps a failure here apart from a load that was refused.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    _exit(ts.loadDefaultConfig() ? 0 : 1);
  }
  int status = 0;
  EXPECT_GT(child, 0);
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << "the child could not become \"nobody\"";
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// A file that cannot be read is told in one line saying why; only the
// default file's absence (a first run) goes without one.
TEST_F(DefaultConfigTest, WhatCannotBeReadIsToldWhy) {
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);  // open to "nobody" but for the locked file
  std::ofstream("locked.nodvaneconfig") << configText(0.31f, "Locked");
  // Mode 0 denies reading even to the owner, so the case also works when the tests do not run as
  // root.
  ASSERT_EQ(chmod("locked.nodvaneconfig", 0), 0);
  ASSERT_EQ(mkdir("folder.nodvaneconfig", 0755), 0);
  ASSERT_EQ(mkfifo("pipe.nodvaneconfig", 0666), 0);
  const std::string prefix = "Could not read configuration file ";
  const std::string notRegular = " - name a configuration file with --config\n";
  struct Case {
    const char* file;
    std::string line;
  };
  const Case cases[] = {
      {"default.nodvaneconfig", ""},
      {"missing.nodvaneconfig", prefix + "missing.nodvaneconfig: no such file - check the name given with --config\n"},
      {"locked.nodvaneconfig",
       prefix + "locked.nodvaneconfig: permission denied - check the permissions of the file and of its folders\n"},
      {"folder.nodvaneconfig", prefix + "folder.nodvaneconfig: a directory, not a regular file" + notRegular},
      {"pipe.nodvaneconfig", prefix + "pipe.nodvaneconfig: a named pipe (FIFO), not a regular file" + notRegular},
      {"/dev/null", prefix + "/dev/null: a device, not a regular file" + notRegular},
  };
  TrackingSystem ts(recorder.factory());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The same loader serves each name. The first case is the default name with no such file, the
    // only one here that must stay silent; a missing file of another name gets its line.
    ts.configFileName = c.file;
    testing::internal::CaptureStderr();
    bool result = loadUnprivileged(ts);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    EXPECT_FALSE(result);
  }
  EXPECT_EQ(ts.config.trackerName, "Tracker0");
  EXPECT_EQ(std::remove("locked.nodvaneconfig"), 0);
  EXPECT_EQ(rmdir("folder.nodvaneconfig"), 0);
  EXPECT_EQ(std::remove("pipe.nodvaneconfig"), 0);
}

TEST_F(DefaultConfigTest, RefusesWhileAnyOfTheFirstFourStagesExists) {
  // A valid file is in place, so the refusal can only come from the state of the chain.
  writeDefault(configText(0.31f, "Head7"));
  struct Case {
    const char* name;
    bool chaintest::ChainRecord::*failure;  // null: the whole chain
  };
  using R = chaintest::ChainRecord;
  const Case cases[] = {
      {"connection only", &R::failWiimote},
      {"connection and Wii Remote device", &R::failTracker},
      {"up to the tracker device", &R::failTrackerClient},
      {"running", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    record = chaintest::ChainRecord();
    if (c.failure) record.*c.failure = true;
    TrackingSystem ts(recorder.factory());
    ts.startTracker();
    // Capturing begins after the start, so whatever the start writes is not mixed with the
    // refusal.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ts.loadDefaultConfig());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can't load default config file if system is running!\n");
    EXPECT_EQ(ts.config.trackerName, "Tracker0");
  }
}

TEST_F(DefaultConfigTest, RunReportsTheOutcomeThenStartsWithTheConfigurationInForce) {
  struct Case {
    const char* name;
    bool writeFile;
    std::string content;
    std::string expectedLines;
    std::string trackerName;
  };
  const Case cases[] = {
      {"no file", false, "", "No valid default config file default.nodvaneconfig found - using compiled-in defaults.\n",
       "Tracker0"},
      {"valid file", true, configText(0.31f, "Head7"), "Loaded default config file default.nodvaneconfig\n", "Head7"},
      {"invalid file", true, "hello\n",
       "Could not load configuration from default.nodvaneconfig\nException details: " + readerError("hello\n") +
           "\nNo valid default config file default.nodvaneconfig found - using compiled-in defaults.\n",
       "Tracker0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove("default.nodvaneconfig");
    if (c.writeFile) writeDefault(c.content);
    record = chaintest::ChainRecord();
    TrackingSystem ts(recorder.factory());
    size_t mark = callCount();
    testing::internal::CaptureStderr();
    ts.run();  // the recording poll returns false: the loop ends at once
    std::string err = testing::internal::GetCapturedStderr();
    // Searched for rather than compared whole, because run also starts the chain and that may
    // write lines of its own.
    EXPECT_NE(err.find(c.expectedLines), std::string::npos) << err;
    // The window and the configuration displays come before the start, so the display shows the
    // loaded values first. The single poll at the end is the one whose false result ends the loop.
    Calls expected = {"showMainWindow", "refreshConfigDisplays"};
    expected.insert(expected.end(), fullStart.begin(), fullStart.end());
    expected.push_back("poll");
    EXPECT_EQ(callsSince(mark), expected);
    EXPECT_EQ(recorder.display, ts.gui);
    EXPECT_EQ(recorder.controller, &ts);
    ASSERT_EQ(record.trackers.size(), 1u);
    EXPECT_EQ(record.trackers[0].name, c.trackerName);
  }
}

// ---- main loop --------------------------------------------------------------

TEST_F(ChainTest, MainLoopServicesTheChainUntilPollSaysStop) {
  TrackingSystem ts(recorder.factory());
  // Turn until the monitor has seen its first 30 tracker reports, which
  // needs the Wii Remote device, the tracker device and the connection to be
  // serviced; give up after 20 s.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool sawUpdate = false;
  recorder.onPoll = [&] {
    // The running check matters because a stop blanks the text to a space, which would also differ
    // from the initial one.
    if (ts.isRunning() && ts.positionText != "Report not yet received.") sawUpdate = true;
    // Ends the loop on success as well as on the deadline, so the check of sawUpdate after the run
    // tells the two apart.
    return !sawUpdate && std::chrono::steady_clock::now() < deadline;
  };
  ts.run();
  EXPECT_TRUE(sawUpdate);
  EXPECT_NE(ts.orientationText, "Report not yet received.");
  EXPECT_GT(ts.reportRate, 0.0f);
}

TEST_F(ChainTest, MainLoopKeepsTurningWhileTheChainIsNotRunning) {
  record.failWiimote = true;
  TrackingSystem ts(recorder.factory());
  int turns = 0;
  // Returns true for turns 1 to 5 and false on the sixth, which is counted as well; hence the 6
  // expected below. A loop that ended by itself with the chain down would stop short of it.
  recorder.onPoll = [&] { return ++turns <= 5; };
  testing::internal::CaptureStderr();
  ts.run();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(turns, 6);
  EXPECT_FALSE(ts.isRunning());
}

TEST_F(ChainTest, EachTurnPollsThenServicesTheWiiRemoteBeforeTheTrackerWhileRunning) {
  TrackingSystem ts(recorder.factory());
  int turns = 0;
  recorder.onPoll = [&] {
    // The polls go into the same log as the devices' mainloop calls, which is what makes their
    // relative order visible.
    chaintest::mainloops().push_back("poll");
    ++turns;
    // The clients go during the poll of turn 3, so that very turn must already skip both devices
    // although they still exist.
    if (turns == 3) ts.destroyClients();  // not running any more
    return turns <= 4;
  };
  ts.run();
  // Turns 1 and 2 each show poll, wiimote, tracker. Turns 3 and 4 only poll, since the chain is no
  // longer running, and the poll of turn 5 returns false and ends the loop.
  EXPECT_EQ(chaintest::mainloops(), (std::vector<std::string>{"poll", "wiimote", "tracker", "poll", "wiimote",
                                                              "tracker", "poll", "poll", "poll"}));
}
