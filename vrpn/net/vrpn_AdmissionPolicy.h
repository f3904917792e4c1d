// vrpn_AdmissionPolicy: room for a new link on a server.
//
// Links before their cookie. A link that has not completed its cookie
// (Connecting, Handshake) is the cheap one to hold: it costs its holder one
// connect and nothing after. So:
// - at most vrpn_MAX_LINKS_BEFORE_COOKIE links that have waited longer than
//   vrpn_COOKIE_GRACE_MS are kept: beyond that, the oldest makes room for
//   the new one, whoever's it is (a real client's never waits that long);
// - when the table (vrpn_MAX_ENDPOINTS) is full, a link still waiting for its
//   cookie is the first to be given up (whose: see the fair share below).
// So whoever holds links without sending a cookie cannot keep a new client
// out. A real client sends its cookie as soon as its connect completes: it
// is past it within a network delay, long before the grace is over, and a
// burst of real clients starting at once (a cookie may follow its connect by
// some milliseconds when many start together) is never cut short by the cap.
//
// The fair share. Links count per peer address (the lob client's address for
// a call-back). When the table is full, a newcomer from address A, which
// holds `a` live links, gets a slot:
// 1. from the address that holds the most links, when it holds at least
//    a + 2: that address's oldest link before its cookie, else its least
//    active link (several such addresses: the oldest link before its cookie
//    of any of them, else the least active of all their links);
// 2. otherwise from A's own oldest link before its cookie (a newer attempt
//    of the same host replaces its older one; the counts do not change);
// 3. otherwise not at all: the newcomer is refused.
// The contract that follows:
// - a link is given up for another address's newcomer (apart from the
//   cap's overdue links) only by rule 1, which leaves the address it takes
//   from with at least as many links as A then holds: every such eviction
//   makes the shares more even (the sum of the squares of the per-address
//   counts drops by 2 at least), so evictions cannot go round in a loop;
// - in particular, the newcomer that took a slot cannot lose it to the next
//   newcomer of the address it took it from: that address holds the most,
//   and would have to hold two links more than itself;
// - a newcomer whose address holds no link is refused only when every slot
//   is held by a different address: one address never keeps a client from
//   another address out, not even for one loop turn;
// - a newcomer is refused only when no address holds two links more than
//   its own: the clients of one host all get a slot while nobody else
//   competes, and share the table evenly with the hosts that do.
// Call-backs in progress are shared out the same way within their own
// limit (callBackRoom), so one address that makes the server call back
// ports that never answer cannot hold every call-back there is either; rule
// 2 does not apply there (a host's many lob clients starting at once wait
// for a call-back in turn rather than cut each other's short).
// Least active: the link whose peer's bytes (on its stream or, for lob, its
// datagrams) arrived least recently (vrpn_Endpoint::lastHeard); ties go to
// the older link. A client that only reads is as active as its greeting.
//
// Why 64 and 1 s: 64 links that have waited that long are no real clients'
// (their cookie takes one network delay, well under a second even across
// the Internet), and they leave the other 192 slots to links past their
// cookie.
// Single-threaded.

#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "vrpn/net/vrpn_Endpoint.h"

#define vrpn_MAX_LINKS_BEFORE_COOKIE 64
#define vrpn_COOKIE_GRACE_MS 1000

class vrpn_AdmissionPolicy {
 public:
  typedef vrpn_Endpoint::Clock Clock;
  // What the rule needs of one live (not broken) link.
  struct Link {
    uint32_t address;             // the peer's IPv4 address, host order
    bool beforeCookie;            // Connecting or Handshake
    Clock::time_point since;      // when the link was made
    Clock::time_point lastHeard;  // when the peer's bytes last arrived (`since` before any)
  };
  enum class Verdict { Room, Evict, Refuse };
  struct Decision {
    Verdict verdict;
    std::size_t victim;  // Evict: index into the links given
  };

  // The rule itself. `live`: the live links in the order they came; one
  // more is wanted at `now` by a peer at `newcomer`.
  static Decision decide(const std::vector<Link>& live, uint32_t newcomer, Clock::time_point now);
  // The fair share alone of a table of `capacity` links: rules 1 to 3, or
  // without `replaceOwn` rules 1 and 3.
  static Decision share(const std::vector<Link>& live, uint32_t newcomer, std::size_t capacity, bool replaceOwn);

  // `links` in the order they came (broken ones count for nothing). Makes
  // room for one more from `newcomer` at `now`: true when there is room,
  // after breaking the link decide() names if needed; false when the
  // newcomer is refused.
  static bool makeRoom(std::vector<std::unique_ptr<vrpn_Endpoint>>& links, uint32_t newcomer, Clock::time_point now);
  // Call-backs in progress (links still Connecting) are limited to
  // `capacity` at once and shared out per address by the same rule: a
  // newcomer from an address with few in progress makes the address with
  // the most give up its oldest. Room for one more from `newcomer`: Room;
  // Evict with `*victim` the call-back to give up (not broken yet: the
  // caller breaks it once it does call back); or Refuse. Changes nothing.
  static Verdict callBackRoom(const std::vector<std::unique_ptr<vrpn_Endpoint>>& links, uint32_t newcomer,
                              std::size_t capacity, vrpn_Endpoint** victim);
};
