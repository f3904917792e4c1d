// Who gets a slot on a full server: the rule on tables of links given as
// addresses, states and times (no sockets), and what follows when
// newcomers of several addresses keep coming.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "vrpn/net/vrpn_AdmissionPolicy.h"
#include "vrpn_Connection.h"

namespace {

using Link = vrpn_AdmissionPolicy::Link;
using Verdict = vrpn_AdmissionPolicy::Verdict;
using Clock = vrpn_AdmissionPolicy::Clock;
using std::chrono::milliseconds;

const Clock::time_point t0 = Clock::time_point() + std::chrono::hours(1);
const uint32_t X = 0x7f000002, H = 0x7f000001, Y = 0x0a000001;

// `n` links of `address`, made at t0 + madeMs; a link past its cookie was
// last heard at t0 + heardMs.
void addLinks(std::vector<Link>& table, int n, uint32_t address, bool beforeCookie, int madeMs = 0, int heardMs = 0) {
  for (int i = 0; i < n; ++i) {
    table.push_back(Link{address, beforeCookie, t0 + milliseconds(madeMs), t0 + milliseconds(heardMs)});
  }
}

std::map<uint32_t, int> shares(const std::vector<Link>& table) {
  std::map<uint32_t, int> held;
  for (const Link& l : table) ++held[l.address];
  return held;
}

// Applies one newcomer at `at`; returns the verdict.
Verdict admit(std::vector<Link>& table, uint32_t address, Clock::time_point at) {
  const vrpn_AdmissionPolicy::Decision d = vrpn_AdmissionPolicy::decide(table, address, at);
  if (d.verdict == Verdict::Refuse) return d.verdict;
  if (d.verdict == Verdict::Evict) table.erase(table.begin() + static_cast<std::ptrdiff_t>(d.victim));
  table.push_back(Link{address, false, at, at});  // it sends its cookie at once
  return d.verdict;
}

TEST(VrpnAdmissionPolicy, AFullTableGivesTheAddressHoldingTheMostUpForOneHoldingFew) {
  const int full = vrpn_MAX_ENDPOINTS;
  struct Case {
    const char* name;
    std::vector<Link> table;
    uint32_t newcomer;
    Verdict verdict;
    int victim;  // index in the table, -1: none
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, uint32_t newcomer, Verdict v, int victim, auto fill) {
    Case c{name, {}, newcomer, v, victim};
    fill(c.table);
    cases.push_back(c);
  };
  add("room for more", X, Verdict::Room, -1, [&](std::vector<Link>& t) { addLinks(t, full - 1, X, false); });
  add("one address holds all: another's newcomer takes its least active link", H, Verdict::Evict, 7,
      [&](std::vector<Link>& t) {
        addLinks(t, 7, X, false, 0, 500);
        addLinks(t, 1, X, false, 10, 20);  // the longest silent, though not the oldest
        addLinks(t, full - 8, X, false, 30, 900);
      });
  add("least active ties: the older link", H, Verdict::Evict, 0,
      [&](std::vector<Link>& t) { addLinks(t, full, X, false, 0, 0); });
  add("the holder's link before its cookie goes first", H, Verdict::Evict, full - 1, [&](std::vector<Link>& t) {
    addLinks(t, full - 1, X, false);
    addLinks(t, 1, X, true, 400);
  });
  add("the newcomer's address already holds one: the most still hold two more", H, Verdict::Evict, 0,
      [&](std::vector<Link>& t) {
        addLinks(t, full - 1, X, false);
        addLinks(t, 1, H, false);
      });
  add("the holder's own newcomer gets nothing back", X, Verdict::Refuse, -1, [&](std::vector<Link>& t) {
    addLinks(t, full - 1, X, false);
    addLinks(t, 1, H, false);
  });
  add("nor can it take another address's call-back in progress", X, Verdict::Refuse, -1, [&](std::vector<Link>& t) {
    addLinks(t, full - 1, X, false);
    addLinks(t, 1, H, true, 5);
  });
  add("one more than the newcomer's is an even share", H, Verdict::Refuse, -1, [&](std::vector<Link>& t) {
    addLinks(t, full / 2, X, false);
    addLinks(t, full / 2 - 1, H, false);
    addLinks(t, 1, Y, false);
  });
  add("two more is not", H, Verdict::Evict, 0, [&](std::vector<Link>& t) {
    addLinks(t, full / 2 + 1, X, false);
    addLinks(t, full / 2 - 1, H, false);
  });
  add("two holding the most: the least active of all their links", H, Verdict::Evict, 150, [&](std::vector<Link>& t) {
    addLinks(t, 100, X, false, 0, 50);
    addLinks(t, 50, H, false, 0, 0);
    addLinks(t, 1, Y, false, 0, 10);
    addLinks(t, 99, Y, false, 0, 60);
    addLinks(t, 6, 0x0a000002, false, 0, 0);
  });
  add("every slot a different address's", Y, Verdict::Refuse, -1, [&](std::vector<Link>& t) {
    for (int i = 0; i < full; ++i) addLinks(t, 1, 0x0b000000 + static_cast<uint32_t>(i), false);
  });
  add("one address: a newer attempt replaces its oldest link before its cookie", X, Verdict::Evict, 3,
      [&](std::vector<Link>& t) {
        addLinks(t, 3, X, false);
        addLinks(t, 1, X, true, 100);
        addLinks(t, 1, X, true, 200);
        addLinks(t, full - 5, X, false);
      });
  add("one address, every slot past its cookie", X, Verdict::Refuse, -1,
      [&](std::vector<Link>& t) { addLinks(t, full, X, false); });
  add("too many overdue before their cookie: the oldest, whoever's", H, Verdict::Evict, 1, [&](std::vector<Link>& t) {
    addLinks(t, 1, H, false);
    addLinks(t, vrpn_MAX_LINKS_BEFORE_COOKIE, H, true, -vrpn_COOKIE_GRACE_MS - 1);
  });
  for (const Case& c : cases) {
    const vrpn_AdmissionPolicy::Decision d = vrpn_AdmissionPolicy::decide(c.table, c.newcomer, t0 + milliseconds(500));
    EXPECT_EQ(c.verdict, d.verdict) << c.name;
    if (c.victim >= 0 && d.verdict == Verdict::Evict) {
      EXPECT_EQ(static_cast<std::size_t>(c.victim), d.victim) << c.name;
    }
  }
}

TEST(VrpnAdmissionPolicy, CallBacksInProgressAreSharedOutWithoutReplacingTheirOwn) {
  // share() as for the call-backs in progress: rules 1 and 3 only.
  const std::size_t limit = 32;
  struct Case {
    const char* name;
    int x, h;  // call-backs in progress to X, then to H
    uint32_t newcomer;
    Verdict verdict;
    int victim;
  } cases[] = {
      {"room", 31, 0, X, Verdict::Room, -1},
      {"one address holds all: another's takes its oldest", 32, 0, H, Verdict::Evict, 0},
      {"and cannot take it back", 31, 1, X, Verdict::Refuse, -1},
      {"one address's own: wait for its turn", 32, 0, X, Verdict::Refuse, -1},
      {"even shares", 16, 16, H, Verdict::Refuse, -1},
  };
  for (const Case& c : cases) {
    std::vector<Link> pending;
    for (int i = 0; i < c.x; ++i) addLinks(pending, 1, X, true, i);
    addLinks(pending, c.h, H, true, 100);
    const vrpn_AdmissionPolicy::Decision d = vrpn_AdmissionPolicy::share(pending, c.newcomer, limit, false);
    EXPECT_EQ(c.verdict, d.verdict) << c.name;
    if (c.victim >= 0 && d.verdict == Verdict::Evict) {
      EXPECT_EQ(static_cast<std::size_t>(c.victim), d.victim) << c.name;
    }
  }
}

TEST(VrpnAdmissionPolicy, AnAddressThatFillsTheTableCannotTakeTheNewcomersSlotBack) {
  std::vector<Link> table;
  addLinks(table, vrpn_MAX_ENDPOINTS, X, false);
  Clock::time_point at = t0;
  ASSERT_EQ(Verdict::Evict, admit(table, H, at));
  // The attacker reconnects as fast as it is closed, for a minute.
  for (int i = 0; i < 60000; ++i) {
    at += milliseconds(1);
    ASSERT_EQ(Verdict::Refuse, admit(table, X, at)) << "attempt " << i;
  }
  EXPECT_EQ(1, shares(table)[H]);
  EXPECT_EQ(vrpn_MAX_ENDPOINTS - 1, shares(table)[X]);
}

TEST(VrpnAdmissionPolicy, NewcomersOfSeveralAddressesEndInEvenSharesAndEvictionsStop) {
  // One address holds the table; three others keep sending newcomers, in
  // turn with the first's. The shares become even and stay so: after that,
  // nobody is evicted any more, whoever keeps trying.
  std::vector<Link> table;
  addLinks(table, vrpn_MAX_ENDPOINTS, X, false);
  const uint32_t others[] = {H, Y, 0x0a000002};
  Clock::time_point at = t0;
  int evictions = 0, lastEviction = -1;
  for (int round = 0; round < 4000; ++round) {
    for (uint32_t a : {X, others[round % 3]}) {
      at += milliseconds(1);
      if (admit(table, a, at) == Verdict::Evict) {
        ++evictions;
        lastEviction = round;
      }
    }
  }
  const std::map<uint32_t, int> held = shares(table);
  ASSERT_EQ(4u, held.size());
  for (const auto& h : held) {
    EXPECT_GE(h.second, vrpn_MAX_ENDPOINTS / 4 - 1) << std::hex << h.first;
    EXPECT_LE(h.second, vrpn_MAX_ENDPOINTS / 4 + 1) << std::hex << h.first;
  }
  // The others took their 192 slots: evictions went no round in a loop.
  EXPECT_GE(evictions, 3 * vrpn_MAX_ENDPOINTS / 4 - 3);
  EXPECT_LE(evictions, vrpn_MAX_ENDPOINTS);
  EXPECT_LT(lastEviction, 1000);
}

}  // namespace
