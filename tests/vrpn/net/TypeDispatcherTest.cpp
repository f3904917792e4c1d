// A connection's local names, handlers and dispatch: no sockets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vrpn/net/vrpn_TypeDispatcher.h"

namespace {

// Drives a vrpn_TypeDispatcher directly to check the ids it gives names, which handlers a message
// reaches, and what happens when a handler edits the list during a dispatch. Handlers get their
// state through the user-data pointer: a Log collects one string per call, and a Reentrant holds
// call counters. Apart from the two wildcards, addHandler accepts just ids already handed out, so
// names are registered first.
struct Log {
  std::vector<std::string> calls;
};

// Type 0 from sender 1 carrying "b" is logged as "t0s1:b". A null buffer is read as "", so it must
// come with a payload_len of 0.
int record(void* ud, vrpn_HANDLERPARAM p) {
  static_cast<Log*>(ud)->calls.push_back(
      "t" + std::to_string(p.type) + "s" + std::to_string(p.sender) + ":" +
      std::string(p.buffer ? p.buffer : "", static_cast<std::size_t>(p.payload_len)));
  return 0;
}
int fails(void*, vrpn_HANDLERPARAM) { return -1; }

TEST(VrpnTypeDispatcher, NamesAreStableAndBounded) {
  vrpn_TypeDispatcher d;
  bool isNew = false;
  EXPECT_EQ(0, d.addSender("A", &isNew));
  EXPECT_TRUE(isNew);
  EXPECT_EQ(1, d.addSender("B"));
  EXPECT_EQ(0, d.addSender("A", &isNew));
  EXPECT_FALSE(isNew);
  EXPECT_EQ(-1, d.addSender(nullptr));
  EXPECT_EQ(-1, d.addSender(""));
  EXPECT_EQ(-1, d.addSender(std::string(96, 'x').c_str()));  // its description would exceed 100 bytes
  // Refused names use up no id: after A and B the next accepted name gets 2.
  EXPECT_EQ(2, d.addSender(std::string(95, 'x').c_str()));
  EXPECT_STREQ("B", d.senderName(1));
  EXPECT_EQ(nullptr, d.senderName(3));
  EXPECT_EQ(nullptr, d.typeName(-1));
  for (int i = 0; i < vrpn_CONNECTION_MAX_TYPES; ++i) d.addType(("type" + std::to_string(i)).c_str());
  EXPECT_EQ(vrpn_CONNECTION_MAX_TYPES, d.numTypes());
  EXPECT_EQ(-1, d.addType("one too many"));
  // A full table still finds a name it already holds.
  EXPECT_EQ(5, d.addType("type5"));
}

TEST(VrpnTypeDispatcher, MatchesTypeAndSenderInRegistrationOrder) {
  vrpn_TypeDispatcher d;
  vrpn_int32 s0 = d.addSender("S0"), s1 = d.addSender("S1");
  vrpn_int32 t0 = d.addType("T0"), t1 = d.addType("T1");
  Log log;
  ASSERT_EQ(0, d.addHandler(vrpn_ANY_TYPE, record, &log, vrpn_ANY_SENDER));
  ASSERT_EQ(0, d.addHandler(t0, record, &log, s1));
  ASSERT_EQ(0, d.addHandler(t0, record, &log, vrpn_ANY_SENDER));
  EXPECT_EQ(-1, d.addHandler(7, record, &log, vrpn_ANY_SENDER));
  EXPECT_EQ(-1, d.addHandler(t0, record, &log, 9));
  EXPECT_EQ(-1, d.addHandler(t0, nullptr, &log, vrpn_ANY_SENDER));
  timeval t{1, 2};
  d.dispatch(t0, s0, t, 1, "a");
  d.dispatch(t0, s1, t, 1, "b");
  d.dispatch(t1, s0, t, 1, "c");
  // "a" matches two handlers, "b" all three, and "c" just the ANY_TYPE one, which makes six
  // entries.
  std::vector<std::string> expected = {"t0s0:a", "t0s0:a",  // typed any-sender, then ANY_TYPE
                                       "t0s1:b", "t0s1:b",
                                       "t0s1:b", "t1s0:c"};  // sender-specific first (registered first)
  EXPECT_EQ(expected, log.calls);
  EXPECT_EQ(0, d.removeHandler(t0, record, &log, s1));
  // The any-sender registration with the same function and data does not count as a match for s1.
  EXPECT_EQ(-1, d.removeHandler(t0, record, &log, s1));
  EXPECT_EQ(0, d.addHandler(t1, fails, nullptr, vrpn_ANY_SENDER));
  EXPECT_EQ(-1, d.dispatch(t1, s0, t, 0, nullptr));
}

struct Reentrant {
  vrpn_TypeDispatcher* d;
  vrpn_int32 type;
  int selfCalls = 0;
  int victimCalls = 0;
};
int victim(void* ud, vrpn_HANDLERPARAM) {
  ++static_cast<Reentrant*>(ud)->victimCalls;
  return 0;
}
// Runs while dispatch is going through the list it edits. Later calls find no victim left, and
// that result is ignored.
int removesVictimAndAddsItself(void* ud, vrpn_HANDLERPARAM) {
  Reentrant* r = static_cast<Reentrant*>(ud);
  ++r->selfCalls;
  r->d->removeHandler(r->type, victim, r, vrpn_ANY_SENDER);
  r->d->addHandler(r->type, removesVictimAndAddsItself, r, vrpn_ANY_SENDER);
  return 0;
}

TEST(VrpnTypeDispatcher, HandlersMayChangeTheListsWhileCalled) {
  vrpn_TypeDispatcher d;
  Reentrant r{&d, d.addType("T")};
  d.addHandler(r.type, removesVictimAndAddsItself, &r, vrpn_ANY_SENDER);
  d.addHandler(r.type, victim, &r, vrpn_ANY_SENDER);
  timeval t{0, 0};
  d.dispatch(r.type, 0, t, 0, nullptr);
  EXPECT_EQ(1, r.selfCalls);    // the copy added during the call waits for the next dispatch
  EXPECT_EQ(0, r.victimCalls);  // removed before its turn
  d.dispatch(r.type, 0, t, 0, nullptr);
  // One call before, plus two now: the original and the copy it added.
  EXPECT_EQ(3, r.selfCalls);
}

}  // namespace
