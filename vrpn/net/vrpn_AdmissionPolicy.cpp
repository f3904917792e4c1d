/*
 * Decides which link, if any, a server breaks to take one more. makeRoom and callBackRoom copy the
 * endpoints into plain Link records with a parallel array of pointers; the rule works on the
 * records alone, and the index it returns leads back to the endpoint. decide looks first for links
 * overdue with their cookie and leaves the rest to share. makeRoom breaks the victim itself, while
 * callBackRoom only names it.
 */
#include "vrpn/net/vrpn_AdmissionPolicy.h"

#include <string>
#include <unordered_map>

#include "vrpn/common/vrpn_ConnectionTypes.h"

namespace {
// The largest std::size_t cannot be an index into these lists, so it marks that no link was found.
const std::size_t kNone = static_cast<std::size_t>(-1);
}  // namespace

vrpn_AdmissionPolicy::Decision vrpn_AdmissionPolicy::decide(const std::vector<Link>& live, uint32_t newcomer,
                                                            Clock::time_point now) {
  const Clock::time_point graceStarted = now - std::chrono::milliseconds(vrpn_COOKIE_GRACE_MS);
  std::size_t overdue = 0, oldestWaiting = kNone;
  for (std::size_t i = 0; i < live.size(); ++i) {
    const Link& l = live[i];
    if (!l.beforeCookie) continue;
    if (oldestWaiting == kNone || l.since < live[oldestWaiting].since) oldestWaiting = i;
    if (l.since < graceStarted) ++overdue;
  }
  // With this many links overdue, the oldest waiting link is itself overdue, so the index is
  // valid. This applies even while the table has free slots.
  if (overdue >= vrpn_MAX_LINKS_BEFORE_COOKIE) return Decision{Verdict::Evict, oldestWaiting};
  return share(live, newcomer, vrpn_MAX_ENDPOINTS, true);
}

vrpn_AdmissionPolicy::Decision vrpn_AdmissionPolicy::share(const std::vector<Link>& live, uint32_t newcomer,
                                                           std::size_t capacity, bool replaceOwn) {
  if (live.size() < capacity) return Decision{Verdict::Room, kNone};
  std::unordered_map<uint32_t, std::size_t> held;
  for (const Link& l : live) ++held[l.address];
  auto own = held.find(newcomer);
  const std::size_t a = own == held.end() ? 0 : own->second;
  std::size_t most = 0;
  for (const auto& h : held) most = h.second > most ? h.second : most;

  // On a full table with B holding 3 and A holding 1, 3 >= 1 + 2 is true and B gives one up,
  // leaving 2 each. With B at 2 the move would only swap the counts, so B keeps its links. The
  // newcomer's own address can never be the one chosen here.
  if (most >= a + 2) {
    std::size_t waiting = kNone, idle = kNone;
    for (std::size_t i = 0; i < live.size(); ++i) {
      const Link& l = live[i];
      if (held[l.address] != most) continue;
      if (l.beforeCookie) {
        if (waiting == kNone || l.since < live[waiting].since) waiting = i;
      } else if (idle == kNone || l.lastHeard < live[idle].lastHeard ||
                 (l.lastHeard == live[idle].lastHeard && l.since < live[idle].since)) {
        idle = i;
      }
    }
    // At least one link belongs to an address holding the most, so one of the two indexes is set.
    return Decision{Verdict::Evict, waiting != kNone ? waiting : idle};
  }
  std::size_t ownWaiting = kNone;
  for (std::size_t i = 0; replaceOwn && i < live.size(); ++i) {
    const Link& l = live[i];
    if (l.address == newcomer && l.beforeCookie && (ownWaiting == kNone || l.since < live[ownWaiting].since)) {
      ownWaiting = i;
    }
  }
  if (ownWaiting != kNone) return Decision{Verdict::Evict, ownWaiting};
  return Decision{Verdict::Refuse, kNone};
}

vrpn_AdmissionPolicy::Verdict vrpn_AdmissionPolicy::callBackRoom(
    const std::vector<std::unique_ptr<vrpn_Endpoint>>& links, uint32_t newcomer, std::size_t capacity,
    vrpn_Endpoint** victim) {
  std::vector<Link> pending;
  std::vector<vrpn_Endpoint*> endpoints;
  for (const auto& ep : links) {
    if (ep->state() != vrpn_Endpoint::Connecting) continue;
    // Every link here is Connecting, hence the constant true: share then picks its victim by age,
    // and lastHeard plays no part.
    pending.push_back(Link{ep->peerAddress(), true, ep->since(), ep->lastHeard()});
    endpoints.push_back(ep.get());
  }
  const Decision d = share(pending, newcomer, capacity, false);
  *victim = d.verdict == Verdict::Evict ? endpoints[d.victim] : nullptr;
  return d.verdict;
}

bool vrpn_AdmissionPolicy::makeRoom(std::vector<std::unique_ptr<vrpn_Endpoint>>& links, uint32_t newcomer,
                                    Clock::time_point now) {
  std::vector<Link> live;
  std::vector<vrpn_Endpoint*> endpoints;
  live.reserve(links.size());
  endpoints.reserve(links.size());
  for (const auto& ep : links) {
    // A broken link stays in the list until it is removed but holds no slot. Skipping it shifts
    // the indexes, hence the parallel endpoints array.
    if (ep->state() == vrpn_Endpoint::Broken) continue;
    live.push_back(Link{ep->peerAddress(), ep->beforeCookie(), ep->since(), ep->lastHeard()});
    endpoints.push_back(ep.get());
  }
  const Decision d = decide(live, newcomer, now);
  if (d.verdict != Verdict::Evict) return d.verdict == Verdict::Room;
  vrpn_Endpoint* victim = endpoints[d.victim];
  if (victim->beforeCookie()) {
    victim->fail(vrpn_Endpoint::LinkBreak::Evicted, "given up before its greeting for a newer connection");
  } else {
    std::size_t sameAddress = 0;
    // Counts the list taken before the break, so the victim itself is included.
    for (const Link& l : live) sameAddress += l.address == victim->peerAddress() ? 1 : 0;
    victim->fail(vrpn_Endpoint::LinkBreak::EvictedForFairShare,
                 "given up for a client from " + vrpn_Socket::addressText(newcomer) + " (all " +
                     std::to_string(vrpn_MAX_ENDPOINTS) + " slots were taken, " + std::to_string(sameAddress) +
                     " of them by " + vrpn_Socket::addressText(victim->peerAddress()) + ")");
  }
  return true;
}
