// The end of each main-loop turn: a wait that work cuts short (LoopWaiter,
// and TrackingSystem giving the display the Wii Remote device's and the
// connection's descriptors) and that lasts until the head tracker's next
// interval report at most; and serviceChain, which the display side calls
// while the toolkit runs a loop of its own. The turns are counted and the waits' outcomes read
// from the waiter: the other bounds of a wait are made a minute (and the
// tracker's interval hours) long, so that ending it early can only be the
// work's doing (were the wake path broken, the wait would run out and count
// as timed out).
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/LoopWaiter.h"
#include "tests/app/ChainFixture.h"
#include "tests/support/ScriptedBackend.h"
#include "tests/vrpn/ConnectionTestSupport.h"

using chaintest::ChainTest;

namespace {

const std::chrono::microseconds aMinute = std::chrono::seconds(60);

struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() { EXPECT_EQ(0, pipe(fd)); }
  ~Pipe() {
    ::close(fd[0]);
    ::close(fd[1]);
  }
  void write() { EXPECT_EQ(1, ::write(fd[1], "x", 1)); }
};

TEST(LoopWaiter, EndsWhenADescriptorIsReadableOrTheTimeIsUp) {
  LoopWaiter waiter;
  Pipe idle, ready;
  ready.write();
  EXPECT_EQ(LoopWaiter::Outcome::Woken, waiter.wait({-1, idle.fd[0], ready.fd[0]}, aMinute));
  EXPECT_EQ(LoopWaiter::Outcome::TimedOut, waiter.wait({idle.fd[0], -1}, std::chrono::microseconds(0)));
  EXPECT_EQ(LoopWaiter::Outcome::TimedOut, waiter.wait({}, std::chrono::microseconds(200)));

  // Written while the wait is under way, by another thread.
  std::thread writer([&idle] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    idle.write();
  });
  EXPECT_EQ(LoopWaiter::Outcome::Woken, waiter.wait({idle.fd[0]}, aMinute));
  writer.join();
  EXPECT_EQ(2u, waiter.woken());
  EXPECT_EQ(2u, waiter.timedOut());
}

// A Wii Remote device the test feeds by hand, logging its mainloop calls as
// the fixture's devices do.
class ScriptedWiiMote : public vrpn_WiiMote {
 public:
  ScriptedWiiMote(const char* name, vrpn_Connection* c, std::shared_ptr<ScriptedRemote> remote)
      : vrpn_WiiMote(name, c, std::make_unique<ScriptedBackend>(std::move(remote)), 0, 1, 1, 1) {}
  void mainloop() override {
    chaintest::mainloops().push_back("wiimote");
    vrpn_WiiMote::mainloop();
  }
};

WiiMoteSample sampleAt(long usec) {
  WiiMoteSample s;
  for (int i = 4; i < 16; ++i) s.channel[i] = -1;
  s.channel[1] = 0.01 * static_cast<double>(usec % 7);  // differs from the last: reported
  s.time.tv_sec = 1766370001;
  s.time.tv_usec = usec;
  return s;
}

class MainLoopWait : public ChainTest {
 public:
  void SetUp() override {
    ChainTest::SetUp();
    remote->setPresent(true);
    factories.wiimote = [this](const char* name, vrpn_Connection* c) -> vrpn_WiiMote* {
      record.wiimoteNames.push_back(name);
      return new ScriptedWiiMote(name, c, remote);
    };
    factories.tracker = [this](const char* name, vrpn_Connection* c, const char* source, float rate,
                               float led) -> vrpn_Tracker_Nodvane* {
      record.trackers.push_back({name, source, rate, led});
      return new chaintest::LoggedTracker(name, c, source, trackerRate, led);
    };
  }
  // Makes a turn's wait end only by work or by the tracker's schedule.
  void waitLong(TrackingSystem& ts) {
    ts.longestWait = aMinute;
    recorder.longestWait = aMinute;
  }
  // Starts the chain, waits (in 1 ms turns) for the remote, then listens to
  // the tracker's reports on the connection.
  void start(TrackingSystem& ts) {
    recorder.onPoll = [] { return true; };
    ts.startTracker();
    ASSERT_TRUE(ts.isRunning());
    for (int i = 0; i < 10000 && !ts.wiimote->isValid(); ++i) ts.turn();
    ASSERT_TRUE(ts.wiimote->isValid());
    for (int i = 0; i < 5; ++i) ts.turn();
    vrpn_Connection* c = ts.connection;
    c->register_handler(c->register_message_type("vrpn_Tracker Pos_Quat"), onReport, this,
                        c->register_sender(ts.config.trackerName.c_str()));
  }
  static int onReport(void* self, vrpn_HANDLERPARAM p) {
    static_cast<MainLoopWait*>(self)->stamps.push_back(p.msg_time.tv_usec);
    return 0;
  }
  bool reported(long usec) const {
    for (long s : stamps)
      if (s == usec) return true;
    return false;
  }

  std::shared_ptr<ScriptedRemote> remote = std::make_shared<ScriptedRemote>();
  float trackerRate = 1e-4f;  // reports per second by the interval: one in hours
  std::vector<long> stamps;   // microseconds of the reports' time stamps
};

TEST_F(MainLoopWait, WorkArrivingDuringTheWaitEndsItAndIsServicedInTheNextTurn) {
  struct Case {
    const char* what;
    // Run right before the wait of the turn, after its servicing.
    std::function<void(MainLoopWait&, TrackingSystem&)> duringWait;
    std::function<bool(MainLoopWait&, TrackingSystem&)> serviced;
    int turnsAfter;  // turns it takes once the wait ended
  };
  std::unique_ptr<conntest::RawTcp> client;
  int connections = 0;
  const Case cases[] = {
      {"a sample handed over by the Wii Remote device's thread",
       [](MainLoopWait& t, TrackingSystem&) { t.remote->push(sampleAt(4242)); },
       [](MainLoopWait& t, TrackingSystem&) { return t.reported(4242); },
       1},  // the Wii Remote device, then the head tracker device, in one turn
      {"a client connecting to the server",
       [&](MainLoopWait&, TrackingSystem& ts) {
         client = std::make_unique<conntest::RawTcp>(
             conntest::RawTcp::connectTo(vrpn_server_listen_port(ts.connection)));
         ASSERT_TRUE(client->valid());
         client->sendAll(conntest::ourCookie());
       },
       [&](MainLoopWait&, TrackingSystem&) { return connections == 1; }, 3},  // accepted and greeted
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TrackingSystem ts(recorder.factory());
    start(ts);
    ts.connection->register_handler(
        ts.connection->register_message_type(vrpn_got_connection),
        [](void* n, vrpn_HANDLERPARAM) {
          ++*static_cast<int*>(n);
          return 0;
        },
        &connections);
    waitLong(ts);
    const unsigned long woken = ts.waiter().woken();
    const unsigned long timedOut = ts.waiter().timedOut();
    bool fired = false;
    recorder.onWait = [&] {
      if (fired) return;
      fired = true;
      c.duringWait(*this, ts);
    };
    ASSERT_TRUE(ts.turn());
    EXPECT_EQ(woken + 1, ts.waiter().woken());
    EXPECT_EQ(timedOut, ts.waiter().timedOut()) << "the wait ran out: nothing woke it";
    EXPECT_FALSE(c.serviced(*this, ts));
    recorder.longestWait = std::chrono::microseconds(1000);
    for (int turn = 0; turn < c.turnsAfter && !c.serviced(*this, ts); ++turn) ts.turn();
    EXPECT_TRUE(c.serviced(*this, ts));
    recorder.onWait = nullptr;
    client.reset();
  }
}

TEST_F(MainLoopWait, WithNothingArrivingEachWaitLastsUntilTheNextIntervalReport) {
  trackerRate = 60;
  TrackingSystem ts(recorder.factory());
  start(ts);
  waitLong(ts);
  ts.turn();
  const std::size_t reports = stamps.size();
  const unsigned long woken = ts.waiter().woken();
  std::vector<double> sentAt;  // when each report went, by the tracker's clock
  vrpn_Connection* c = ts.connection;
  c->register_handler(
      c->register_message_type("vrpn_Tracker Pos_Quat"),
      [](void* ud, vrpn_HANDLERPARAM) {
        struct timeval now;
        vrpn_gettimeofday(&now, nullptr);
        static_cast<std::vector<double>*>(ud)->push_back(static_cast<double>(now.tv_sec) + now.tv_usec * 1e-6);
        return 0;
      },
      &sentAt);
  const int turns = 20;
  for (int i = 0; i < turns; ++i) ts.turn();
  EXPECT_EQ(reports + turns, stamps.size()) << "one interval report in each turn: no wait ended early or late";
  EXPECT_EQ(woken, ts.waiter().woken()) << "nothing but the schedule ended a wait";
  for (std::size_t i = 1; i < sentAt.size(); ++i) EXPECT_GE(sentAt[i] - sentAt[i - 1], 1.0 / 60 - 1e-6) << i;
}

bool readable(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

// Where the display side calls serviceChain (a toolkit loop inside poll, the
// toolkit's own wait) it services at once and takes the sample that made the
// hand-over readable, however recently the loop serviced: a descriptor left
// readable would wake every wait of a toolkit loop at once. The turn then
// leaves its own servicing out.
TEST_F(MainLoopWait, ServiceChainServicesAtOnceAndTheTurnThenLeavesItsServicingOut) {
  TrackingSystem ts(recorder.factory());
  start(ts);
  const int wake = ts.wiimote->wakeDescriptor();
  struct Case {
    const char* where;
    bool inPoll;  // else inside the wait, before it sleeps
  };
  const Case cases[] = {{"in poll", true}, {"in the wait", false}};
  long usec = 1001;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    remote->push(sampleAt(++usec));
    struct pollfd p = {wake, POLLIN, 0};
    ASSERT_EQ(1, ::poll(&p, 1, 10000)) << "the sample was handed over";
    chaintest::mainloops().clear();
    bool wasReadable = true;
    const std::function<void()> call = [&] {
      ts.serviceChain();
      wasReadable = readable(wake);
      chaintest::mainloops().push_back("after serviceChain");
    };
    recorder.onPoll = [&] {
      if (c.inPoll) call();
      return true;
    };
    recorder.onWait = [&] {
      if (!c.inPoll) call();
      recorder.onWait = nullptr;
    };
    ASSERT_TRUE(ts.turn());
    recorder.onPoll = [] { return true; };
    ASSERT_TRUE(ts.turn());
    const std::vector<std::string> inPoll = {"wiimote", "tracker", "after serviceChain", "wiimote", "tracker"};
    const std::vector<std::string> inWait = {"wiimote", "tracker", "wiimote", "tracker", "after serviceChain"};
    // In poll: serviced there, not again by that turn; the next turn as
    // usual. In the wait: the turn had serviced, the wait serviced, and the
    // next turn leaves its servicing out.
    EXPECT_EQ(chaintest::mainloops(), c.inPoll ? inPoll : inWait);
    EXPECT_FALSE(wasReadable) << "the hand-over was left readable";
    EXPECT_TRUE(reported(usec));
  }

  // Not while the chain is not running.
  ts.destroyClients();
  chaintest::mainloops().clear();
  ts.serviceChain();
  EXPECT_TRUE(chaintest::mainloops().empty());
}

TEST_F(MainLoopWait, ServiceChainNeverRunsInsideTheServicing) {
  TrackingSystem ts(recorder.factory());
  start(ts);
  // A handler of the tracker's report runs inside the tracker's mainloop:
  // even when the loop looks held up, no servicing nests there.
  struct Inside {
    TrackingSystem* ts;
    int calls = 0;
  } inside{&ts};
  vrpn_Connection* c = ts.connection;
  c->register_handler(
      c->register_message_type("vrpn_Tracker Pos_Quat"),
      [](void* ud, vrpn_HANDLERPARAM) {
        Inside* in = static_cast<Inside*>(ud);
        ++in->calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        in->ts->serviceChain();
        return 0;
      },
      &inside);
  chaintest::mainloops().clear();
  remote->push(sampleAt(2002));
  for (int i = 0; i < 1000 && !reported(2002); ++i) ts.turn();
  ASSERT_TRUE(reported(2002));
  EXPECT_GE(inside.calls, 1);
  const std::vector<std::string>& log = chaintest::mainloops();
  for (std::size_t i = 0; i + 1 < log.size(); i += 2) {
    EXPECT_EQ("wiimote", log[i]) << i;
    EXPECT_EQ("tracker", log[i + 1]) << i;
  }
}

}  // namespace
