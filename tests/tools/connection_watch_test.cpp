// ConnectionWatch: the lines nodvane-print writes about a server connection,
// driven through the changes of state they describe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/ConnectionWatch.h"

namespace {
using Lines = std::vector<std::string>;
// The waits are taken from the class, so the times below follow if its limits change.
const double noAnswer = ConnectionWatch::noAnswerSeconds;
const double silence = ConnectionWatch::deviceSilenceSeconds;
}  // namespace

TEST(ConnectionWatch, OneLinePerChangeOfTheLink) {
  // The last argument is the starting time in seconds. Times are passed in rather than read from a
  // clock, so long spells of retrying are covered without sleeping.
  ConnectionWatch w("127.0.0.1:4000", {"Tracker0"}, 10.0);
  // Half the limit after the start is too early to complain.
  EXPECT_EQ(w.link(false, 10.0 + noAnswer / 2), Lines{});
  const std::string noServer =
      "nodvane-print: no VRPN server answers at 127.0.0.1:4000 (nothing listens on that port, or the host cannot be "
      "reached); still trying";
  EXPECT_EQ(w.link(false, 10.0 + noAnswer), Lines{noServer});
  for (double t = 12; t < 100; t += 7) EXPECT_EQ(w.link(false, t), Lines{}) << "said once, not every retry";
  EXPECT_EQ(w.link(true, 100), Lines{"nodvane-print: connected to 127.0.0.1:4000"});
  EXPECT_EQ(w.link(true, 101), Lines{});
  // A link that was up is reported lost on the first call that finds it down, unlike the first
  // connection, which gets time to come up.
  EXPECT_EQ(w.link(false, 102), Lines{"nodvane-print: lost the connection to 127.0.0.1:4000; still trying"});
  EXPECT_EQ(w.link(false, 200), Lines{}) << "a lost link is already said to be down";
  EXPECT_EQ(w.link(true, 201), Lines{"nodvane-print: connected to 127.0.0.1:4000"});
}

// The "connected" line answers an earlier complaint; here the link comes up before one was made,
// so both calls stay silent.
TEST(ConnectionWatch, ALinkThatComesUpAtOnceIsNotWorthALine) {
  ConnectionWatch w("localhost", {"Tracker0"}, 0);
  EXPECT_EQ(w.link(false, 0.01), Lines{});
  EXPECT_EQ(w.link(true, 0.02), Lines{});
  w.heard("Tracker0");
  // The only device has been heard, so there is nothing to ask the server about however long the
  // link lasts.
  EXPECT_FALSE(w.wantsServerList(100));
}

TEST(ConnectionWatch, ASilentDeviceIsJudgedByTheServersList) {
  // Three devices for three outcomes: Head0 is missing from the server's list, Tracker0 is heard,
  // and Gone0 is listed but stays silent.
  ConnectionWatch w("h", {"Head0", "Tracker0", "Gone0"}, 0);
  w.link(true, 1);
  EXPECT_FALSE(w.wantsServerList(1 + silence / 2));
  w.heard("Tracker0");
  EXPECT_TRUE(w.wantsServerList(1 + silence)) << "Head0 and Gone0 are still silent";
  // Verdicts come in the order of the watched names, while the served devices are repeated in the
  // server's order.
  EXPECT_EQ(w.serverList({"Tracker0", "WiiMote0", "Gone0"}),
            (Lines{"nodvane-print: the server at h answers but serves no device named \"Head0\"; it serves: "
                   "Tracker0, WiiMote0, Gone0",
                   "nodvane-print: the server at h serves \"Gone0\" but the device does not answer; still waiting"}));
  EXPECT_FALSE(w.wantsServerList(1000)) << "one list per link";
  // Head0 was reported missing, so its first report is worth one line and the second says nothing.
  EXPECT_EQ(w.heard("Head0"), Lines{"nodvane-print: \"Head0\" at h answers now"});
  EXPECT_EQ(w.heard("Head0"), Lines{});
  EXPECT_EQ(w.heard("Tracker0"), Lines{}) << "Tracker0 was never said to be missing";
}

TEST(ConnectionWatch, AVerdictIsNotRepeatedAfterAReconnection) {
  ConnectionWatch w("h", {"Head0"}, 0);
  w.link(true, 0);
  ASSERT_TRUE(w.wantsServerList(silence));
  EXPECT_EQ(w.serverList({}).size(), 1u);
  EXPECT_EQ(w.link(false, 10).size(), 1u);
  EXPECT_EQ(w.link(true, 11).size(), 1u);
  // The silence is counted anew from the reconnection at 11.
  EXPECT_FALSE(w.wantsServerList(11 + silence / 2));
  ASSERT_TRUE(w.wantsServerList(11 + silence)) << "a new link asks again";
  // The first verdict outlives the lost link: Head0 was already reported as not served, and that
  // has not changed.
  EXPECT_EQ(w.serverList({}), Lines{}) << "the same verdict as before";
  EXPECT_EQ(w.link(false, 20).size(), 1u);
  w.link(true, 21);
  ASSERT_TRUE(w.wantsServerList(21 + silence));
  // Head0 is now listed, so the verdict changes from not served to not answering, and a changed
  // verdict is said.
  EXPECT_EQ(w.serverList({"Head0"}),
            Lines{"nodvane-print: the server at h serves \"Head0\" but the device does not answer; still waiting"});
}

TEST(ConnectionWatch, NoListWhileTheLinkIsDown) {
  ConnectionWatch w("h", {"Head0"}, 0);
  EXPECT_FALSE(w.wantsServerList(100));
  EXPECT_EQ(w.serverList({"X"}), Lines{}) << "a list that arrives after the link went down is ignored";
  w.link(true, 100);
  w.link(false, 101);
  // A link that came up and dropped counts the same as one that never came up.
  EXPECT_FALSE(w.wantsServerList(200));
}

TEST(ConnectionWatch, AnEmptyOrLongListIsSaidInOneLine) {
  ConnectionWatch empty("h", {"Head0"}, 0);
  empty.link(true, 0);
  EXPECT_EQ(empty.serverList({}),
            Lines{"nodvane-print: the server at h answers but serves no device named \"Head0\"; it serves no devices "
                  "at all"});

  ConnectionWatch many("h", {"Head0"}, 0);
  many.link(true, 0);
  std::vector<std::string> names;
  // More names than one line shows: the first 20, Dev0 to Dev19, are written out and the other 500
  // - 20 = 480 are only counted.
  for (int i = 0; i < 500; ++i) names.push_back("Dev" + std::to_string(i));
  const Lines out = many.serverList(names);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NE(out[0].find("it serves: Dev0, Dev1, "), std::string::npos) << out[0];
  EXPECT_NE(out[0].find("Dev19 and 480 more"), std::string::npos) << out[0];
  // This search also rules out Dev200 to Dev209, which contain the same text.
  EXPECT_EQ(out[0].find("Dev20"), std::string::npos) << out[0];
}
