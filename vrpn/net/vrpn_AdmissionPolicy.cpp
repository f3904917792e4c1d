/*
 * One pass counts the links that are not broken and those overdue for their cookie; at most one
 * link is then broken to make room.
 */
#include "vrpn/net/vrpn_AdmissionPolicy.h"

#include "vrpn_Connection.h"

bool vrpn_AdmissionPolicy::makeRoom(std::vector<std::unique_ptr<vrpn_Endpoint>>& links,
                                    vrpn_Endpoint::Clock::time_point now) {
  const vrpn_Endpoint::Clock::time_point graceStarted = now - std::chrono::milliseconds(vrpn_COOKIE_GRACE_MS);
  std::size_t live = 0, overdue = 0;
  vrpn_Endpoint* oldest = nullptr;
  for (const auto& ep : links) {
    if (ep->state() == vrpn_Endpoint::Broken) continue;
    ++live;
    if (!ep->beforeCookie()) continue;
    if (oldest == nullptr) oldest = ep.get();
    if (ep->since() < graceStarted) ++overdue;
  }
  const bool tableFull = live >= vrpn_MAX_ENDPOINTS;
  if (!tableFull && overdue < vrpn_MAX_LINKS_BEFORE_COOKIE) return true;
  // Reached only with a full table: 64 overdue links would have set `oldest`.
  if (oldest == nullptr) return false;
  oldest->fail(vrpn_Endpoint::LinkBreak::Evicted, "given up before its greeting for a newer connection");
  return true;
}
