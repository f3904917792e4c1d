// Window callbacks that call into the controller from inside its own calls to
// the GUI manager (the toolkit dispatches events in showStage, pleaseWait and
// the rest). Run under the sanitizer build: the point is that no sequence
// uses a deleted or missing object, and that every request still takes
// effect, after the operation in progress (deferred), except applyConfig,
// which is refused while another operation runs.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/app/ChainFixture.h"

using chaintest::ChainTest;
using Calls = std::vector<std::string>;

namespace {

enum class Action { Stop, ResetServer, ResetWiimote, ResetTracker, ResetClients, Start, Apply };

const char* actionName(Action a) {
  switch (a) {
    case Action::Stop: return "Stop";
    case Action::ResetServer: return "ResetServer";
    case Action::ResetWiimote: return "ResetWiimote";
    case Action::ResetTracker: return "ResetTracker";
    case Action::ResetClients: return "ResetClients";
    case Action::Start: return "Start";
    case Action::Apply: return "Apply";
  }
  return "?";
}

// What the windows' callbacks do: the start/stop control, the four reset
// buttons (destroy, then start), the configuration window's Apply.
bool perform(TrackingSystem& ts, Action a) {
  switch (a) {
    case Action::Stop: ts.stopTracker(); break;
    case Action::ResetServer:
      ts.destroyAll();
      ts.startTracker();
      break;
    case Action::ResetWiimote:
      ts.destroyWiimote();
      ts.startTracker();
      break;
    case Action::ResetTracker:
      ts.destroyTracker();
      ts.startTracker();
      break;
    case Action::ResetClients:
      ts.destroyClients();
      ts.startTracker();
      break;
    case Action::Start: ts.startTracker(); break;
    case Action::Apply: return ts.applyConfig(TrackerConfig(0.3f, "Late"));
  }
  return true;
}

// Where the callback fires during a start from an empty chain: a stage code,
// or "pleaseWait" / "trackerStarted".
const char* const firePoints[] = {"pleaseWait", "0", "1", "3", "4", "7", "8", "10", "11", "13", "trackerStarted"};

const size_t fullStartSize = 11;

struct Param {
  const char* firePoint;
  Action action;
};

void PrintTo(const Param& p, std::ostream* os) { *os << actionName(p.action) << " at " << p.firePoint; }

std::vector<Param> allParams() {
  std::vector<Param> ps;
  for (const char* f : firePoints) {
    for (Action a : {Action::Stop, Action::ResetServer, Action::ResetWiimote, Action::ResetTracker,
                     Action::ResetClients, Action::Start, Action::Apply}) {
      ps.push_back({f, a});
    }
  }
  return ps;
}

class DuringStart : public ChainTest, public ::testing::WithParamInterface<Param> {};

// Fires `action` once, from inside the GUI call named `point`.
void fireOnceAt(RecordingGUI& gui, TrackingSystem& ts, const std::string& point, Action action, bool& fired,
                bool& result) {
  auto fire = [&ts, action, &fired, &result] {
    if (fired) return;
    fired = true;
    result = perform(ts, action);
  };
  if (point == "pleaseWait") {
    gui.onPleaseWait = fire;
  } else if (point == "trackerStarted") {
    gui.onTrackerStarted = fire;
  } else if (point == "trackerStopped") {
    gui.onTrackerStopped = fire;
  } else {
    unsigned int code = static_cast<unsigned int>(std::stoul(point));
    gui.onShowStage = [fire, code](unsigned int c) {
      if (c == code) fire();
    };
  }
}

}  // namespace

TEST_P(DuringStart, TheRequestTakesEffectAfterTheStartWithoutTouchingAGoneObject) {
  const Param p = GetParam();
  TrackingSystem ts(recorder.factory());
  bool fired = false;
  bool result = false;
  fireOnceAt(recorder, ts, p.firePoint, p.action, fired, result);
  size_t mark = callCount();
  ts.startTracker();
  ASSERT_TRUE(fired);

  Calls calls = callsSince(mark);
  // The start ran to its end undisturbed, and the request only after it.
  ASSERT_GE(calls.size(), fullStartSize);
  EXPECT_EQ(Calls(calls.begin(), calls.begin() + fullStartSize),
            (Calls{"pleaseWait", "0", "1", "3", "4", "7", "8", "10", "11", "13", "trackerStarted"}));
  Calls after(calls.begin() + fullStartSize, calls.end());
  switch (p.action) {
    case Action::Stop:
      EXPECT_EQ(after, (Calls{"pleaseWait", "trackerStopped"}));
      expectEmpty(ts);
      break;
    case Action::ResetServer:
      EXPECT_EQ(after, (Calls{"pleaseWait", "0", "1", "3", "4", "7", "8", "10", "11", "13", "trackerStarted"}));
      expectFull(ts);
      break;
    case Action::ResetWiimote:
      EXPECT_EQ(after, (Calls{"pleaseWait", "4", "7", "8", "10", "11", "13", "trackerStarted"}));
      expectFull(ts);
      break;
    case Action::ResetTracker:
      EXPECT_EQ(after, (Calls{"pleaseWait", "8", "10", "11", "13", "trackerStarted"}));
      expectFull(ts);
      break;
    case Action::ResetClients:
      EXPECT_EQ(after, (Calls{"pleaseWait", "11", "13", "trackerStarted"}));
      expectFull(ts);
      break;
    case Action::Start:
      EXPECT_EQ(after, (Calls{"pleaseWait", "trackerStarted"}));
      expectFull(ts);
      break;
    case Action::Apply:
      EXPECT_FALSE(result) << "refused while the start runs";
      EXPECT_TRUE(after.empty());
      EXPECT_EQ(ts.config.trackerName, "Tracker0");
      expectFull(ts);
      // Refused, not lost for good: the same request afterwards is taken.
      EXPECT_TRUE(perform(ts, Action::Apply));
      EXPECT_EQ(ts.config.trackerName, "Late");
      EXPECT_EQ(record.trackerClientNames.back(), "Late");
      break;
  }
  // The tracker client listens under the name of the tracker it serves.
  if (ts.isRunning()) {
    EXPECT_EQ(record.trackerClientNames.back(), record.trackers.back().name);
  }
}

INSTANTIATE_TEST_SUITE_P(AllPoints, DuringStart, ::testing::ValuesIn(allParams()),
                         [](const ::testing::TestParamInfo<Param>& info) {
                           return std::string("at_") + info.param.firePoint + "_" + actionName(info.param.action);
                         });

TEST_F(ChainTest, AStopInsideApplyRunsAfterTheApply) {
  TrackingSystem ts(recorder.factory());
  ts.startTracker();
  bool fired = false;
  bool result = false;
  fireOnceAt(recorder, ts, "8", Action::Stop, fired, result);
  size_t mark = callCount();
  EXPECT_TRUE(ts.applyConfig(TrackerConfig(0.3f, "Next")));
  EXPECT_EQ(callsSince(mark),
            (Calls{"pleaseWait", "8", "10", "11", "13", "trackerStarted", "pleaseWait", "trackerStopped"}));
  expectEmpty(ts);
  EXPECT_EQ(ts.config.trackerName, "Next");
  EXPECT_EQ(record.trackers.back().name, "Next");
  EXPECT_EQ(record.trackerClientNames.back(), "Next");
}

TEST_F(ChainTest, RequestsInsideAStopAndInsideAFailedStartRunAfterwards) {
  struct Case {
    const char* name;
    const char* point;
    Action action;
    bool failWiimote;
    void (*operation)(TrackingSystem&);
    Calls expected;
    bool runningAfter;
  };
  const Case cases[] = {
      {"start inside the stop's pleaseWait",
       "pleaseWait",
       Action::Start,
       false,
       [](TrackingSystem& ts) { ts.stopTracker(); },
       {"pleaseWait", "trackerStopped", "pleaseWait", "0", "1", "3", "4", "7", "8", "10", "11", "13", "trackerStarted"},
       true},
      {"reset inside the stop's trackerStopped",
       "trackerStopped",
       Action::ResetTracker,
       false,
       [](TrackingSystem& ts) { ts.stopTracker(); },
       {"pleaseWait", "trackerStopped", "pleaseWait", "0", "1", "3", "4", "7", "8", "10", "11", "13", "trackerStarted"},
       true},
      {"stop inside a start whose Wii Remote device fails",
       "5",
       Action::Stop,
       true,
       [](TrackingSystem& ts) {
         ts.destroyAll();
         ts.startTracker();
       },
       {"pleaseWait", "0", "1", "3", "4", "5", "pleaseWait", "trackerStopped"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    record = chaintest::ChainRecord();
    recorder.reset();
    TrackingSystem ts(recorder.factory());
    ts.startTracker();
    record.failWiimote = c.failWiimote;
    bool fired = false;
    bool result = false;
    fireOnceAt(recorder, ts, c.point, c.action, fired, result);
    size_t mark = callCount();
    c.operation(ts);
    EXPECT_TRUE(fired);
    EXPECT_EQ(callsSince(mark), c.expected);
    EXPECT_EQ(ts.isRunning(), c.runningAfter);
    if (!c.runningAfter) expectEmpty(ts);
  }
}

TEST_F(ChainTest, QueriesAndTheSensitivityInsideEveryStageAreSafe) {
  // The main window asks these at any time; inside the stages the chain is
  // half built or half deleted.
  TrackingSystem ts(recorder.factory());
  int asked = 0;
  recorder.onShowStage = [&](unsigned int) {
    (void)ts.isRunning();
    (void)ts.isWiimoteConnected();
    (void)ts.hasCameraSensitivity();
    ts.setCameraSensitivity(4);
    ++asked;
  };
  ts.startTracker();
  ts.destroyWiimote();
  ts.startTracker();
  EXPECT_EQ(asked, 9 + 6);
  expectFull(ts);
  ts.setCameraSensitivity(4);
  EXPECT_EQ(static_cast<chaintest::LoggedWiiMote*>(ts.wiimote)->outputChannel(1), 4.0);
}
