// Local names, handlers and dispatch, and the time functions: no sockets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vrpn_Shared.h"
#include "vrpn_TypeDispatcher.h"

namespace {

// Exercises the name tables and handler lists of vrpn_TypeDispatcher, then the clock, timeval and
// byte-order helpers, all within one process. Handlers reach their state through the user-data
// pointer: one kind appends a line per call to a log that is compared as a whole, the other counts
// its calls while it edits the list being dispatched. Each dispatcher is local to its test, so ids
// start at 0 there. The fake clock is not local, so the test that installs it also has to take it
// out.
struct Log {
  std::vector<std::string> calls;
};

// Type 0, sender 1 and payload "b" become "t0s1:b". The payload is taken by length, not up to a
// zero byte, and a null buffer is swapped for "" because std::string must not be built from null.
int record(void* ud, vrpn_HANDLERPARAM p) {
  static_cast<Log*>(ud)->calls.push_back("t" + std::to_string(p.type) + "s" + std::to_string(p.sender) + ":" +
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
  // The longest name that fits: 4 bytes of length, 95 characters and the closing zero make exactly
  // 100. Its id is 2, so the refused names above used up none.
  EXPECT_EQ(2, d.addSender(std::string(95, 'x').c_str()));
  EXPECT_STREQ("B", d.senderName(1));
  EXPECT_EQ(nullptr, d.senderName(3));
  EXPECT_EQ(nullptr, d.typeName(-1));
  for (int i = 0; i < vrpn_CONNECTION_MAX_TYPES; ++i) d.addType(("type" + std::to_string(i)).c_str());
  EXPECT_EQ(vrpn_CONNECTION_MAX_TYPES, d.numTypes());
  // A full table refuses new names but still finds the ones it holds.
  EXPECT_EQ(-1, d.addType("one too many"));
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
  // Only ids 0 and 1 are registered on either side, so type 7 and sender 9 are unknown.
  EXPECT_EQ(-1, d.addHandler(7, record, &log, vrpn_ANY_SENDER));
  EXPECT_EQ(-1, d.addHandler(t0, record, &log, 9));
  EXPECT_EQ(-1, d.addHandler(t0, nullptr, &log, vrpn_ANY_SENDER));
  timeval t{1, 2};
  // The first message matches two handlers, the second all three, the third only the any-type one:
  // 2 + 3 + 1 = 6 entries.
  d.dispatch(t0, s0, t, 1, "a");
  d.dispatch(t0, s1, t, 1, "b");
  d.dispatch(t1, s0, t, 1, "c");
  std::vector<std::string> expected = {"t0s0:a", "t0s0:a",                      // typed any-sender, then ANY_TYPE
                                       "t0s1:b", "t0s1:b", "t0s1:b", "t1s0:c"};  // sender-specific first (registered first)
  EXPECT_EQ(expected, log.calls);
  EXPECT_EQ(0, d.removeHandler(t0, record, &log, s1));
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
// The first call turns the list {self, victim} into {self, self}. Later calls find no victim to
// remove and ignore that result.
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
  // Two copies are registered by now, so the count goes from 1 to 3.
  d.dispatch(r.type, 0, t, 0, nullptr);
  EXPECT_EQ(3, r.selfCalls);
}

timeval g_fake{1000, 250};
void fakeClock(timeval* now) { *now = g_fake; }

TEST(VrpnShared, TestClockSeam) {
  vrpn_setClockForTesting(fakeClock);
  timeval t{};
  vrpn_gettimeofday(&t);
  EXPECT_EQ(1000, t.tv_sec);
  EXPECT_EQ(250, t.tv_usec);
  g_fake.tv_sec = 5000;
  vrpn_gettimeofday(&t, NULL);
  EXPECT_EQ(5000, t.tv_sec);
  // Without this, later tests in the same process would still read g_fake.
  vrpn_setClockForTesting(nullptr);
  vrpn_gettimeofday(&t);
  EXPECT_GT(t.tv_sec, 1600000000);  // the real clock again
}

TEST(VrpnShared, TimevalArithmetic) {
  timeval a{2, 900000}, b{1, 200000};
  timeval s = vrpn_TimevalSum(a, b);
  EXPECT_EQ(4, s.tv_sec);
  EXPECT_EQ(100000, s.tv_usec);
  timeval d = vrpn_TimevalDiff(b, a);  // -1.7 s
  EXPECT_EQ(-1, d.tv_sec);
  EXPECT_EQ(-700000, d.tv_usec);
  // 2500000 microseconds carry two whole seconds into 1 s, leaving 500000.
  timeval n = vrpn_TimevalNormalize(timeval{1, 2500000});
  EXPECT_EQ(3, n.tv_sec);
  EXPECT_EQ(500000, n.tv_usec);
  EXPECT_EQ(1700000ul, vrpn_TimevalDuration(a, b));
  EXPECT_EQ(0ul, vrpn_TimevalDuration(b, a));
  EXPECT_DOUBLE_EQ(1.7, vrpn_TimevalDurationSeconds(a, b));
  EXPECT_DOUBLE_EQ(2900.0, vrpn_TimevalMsecs(a));
}

TEST(VrpnShared, NetworkOrderBuffers) {
  char buf[16];
  char* p = buf;
  // Less than the array holds, and just enough for a 4-byte integer and an 8-byte double.
  vrpn_int32 room = 12;
  EXPECT_EQ(0, vrpn_buffer(&p, &room, static_cast<vrpn_int32>(-2)));
  EXPECT_EQ(0, vrpn_buffer(&p, &room, 2.5));
  EXPECT_EQ(0, room);
  EXPECT_EQ(-1, vrpn_buffer(&p, &room, static_cast<vrpn_uint8>(1)));  // full: nothing written
  EXPECT_EQ(std::string("\xff\xff\xff\xfe\x40\x04\0\0\0\0\0\0", 12), std::string(buf, 12));
  const char* q = buf;
  vrpn_int32 i = 0;
  vrpn_unbuffer(&q, &i);
  EXPECT_EQ(-2, i);
  EXPECT_EQ(2.5, vrpn_unbuffer<vrpn_float64>(q));
  EXPECT_EQ(2.5, vrpn_ntohd(vrpn_htond(2.5)));

  // Strings: within the room only; a negative room (a caller's arithmetic
  // gone wrong) is no room at all.
  char text[8] = {0};
  // A length of -1 means a zero-terminated string. A refused call must leave both the pointer and
  // the room as they were.
  for (vrpn_int32 bad : {-1, -100, 3}) {
    char* t = text;
    vrpn_int32 left = bad;
    EXPECT_EQ(-1, vrpn_buffer(&t, &left, "abcd", -1)) << bad;
    EXPECT_EQ(-1, vrpn_buffer(&t, &left, "abcd", 4)) << bad;
    EXPECT_EQ(text, t) << bad;
    EXPECT_EQ(bad, left);
  }
  char* t = text;
  // Four characters plus the closing zero, which is copied too when the length is -1.
  vrpn_int32 left = 5;
  EXPECT_EQ(0, vrpn_buffer(&t, &left, "abcd", -1));
  EXPECT_EQ(0, left);
  EXPECT_STREQ("abcd", text);
}

}  // namespace
