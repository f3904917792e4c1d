// vrpn_AdmissionPolicy: room for a new link on a server.
//
// A link that has not completed its cookie (Connecting, Handshake) is the
// cheap one to hold: it costs its holder one connect and nothing after. So:
// - when the table (vrpn_MAX_ENDPOINTS) is full, the oldest link still
//   waiting for its cookie is given up for the new one; only a table full of
//   links past their cookie refuses a new link;
// - at most vrpn_MAX_LINKS_BEFORE_COOKIE links that have waited longer than
//   vrpn_COOKIE_GRACE_MS are kept: beyond that, the oldest makes room.
// So whoever holds links without sending a cookie cannot keep a new client
// out. A real client sends its cookie as soon as its connect completes: it
// is past it within a network delay, long before the grace is over, and a
// burst of real clients starting at once (a cookie may follow its connect by
// some milliseconds when many start together) is never cut short by the cap.
//
// Why 64 and 1 s: 64 links that have waited that long are no real clients'
// (their cookie takes one network delay, well under a second even across
// the Internet), and they leave the other 192 slots to links past their
// cookie.
// Single-threaded.
#ifndef VRPN_ADMISSIONPOLICY_H
#define VRPN_ADMISSIONPOLICY_H

#include <memory>
#include <vector>

#include "vrpn/net/vrpn_Endpoint.h"

#define vrpn_MAX_LINKS_BEFORE_COOKIE 64
#define vrpn_COOKIE_GRACE_MS 1000

class vrpn_AdmissionPolicy {
 public:
  // `links` in the order they came (broken ones count for nothing). Makes
  // room for one more at `now`: true when there is room, after breaking the
  // oldest link before its cookie if needed; false when every slot holds a
  // link past its cookie.
  static bool makeRoom(std::vector<std::unique_ptr<vrpn_Endpoint>>& links, vrpn_Endpoint::Clock::time_point now);
};

#endif  // VRPN_ADMISSIONPOLICY_H
