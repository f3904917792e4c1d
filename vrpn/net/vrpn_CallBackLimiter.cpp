/*
 * Charges each allowed call-back to two buckets, the address's own and the total, and makes an
 * address's bucket when it is first needed.
 */
#include "vrpn/net/vrpn_CallBackLimiter.h"

namespace {
// Above this many buckets, the full ones are dropped before a new one is made.
const std::size_t kSweepAbove = 256;
}  // namespace

vrpn_CallBackLimiter::vrpn_CallBackLimiter(Clock::time_point now)
    : d_total(vrpn_CALLBACKS_PER_SECOND, vrpn_CALLBACK_BURST, now) {}

void vrpn_CallBackLimiter::forgetFullBuckets(Clock::time_point now) {
  for (auto it = d_perAddress.begin(); it != d_perAddress.end();) {
    if (it->second.full(now)) {
      // A full bucket limits nothing more than a new one would, so dropping it forgets no recent
      // call-back.
      it = d_perAddress.erase(it);
    } else {
      ++it;
    }
  }
}

bool vrpn_CallBackLimiter::allow(uint32_t address, Clock::time_point now) {
  if (!d_total.ready(now)) return false;
  auto it = d_perAddress.find(address);
  if (it == d_perAddress.end()) {
    if (d_perAddress.size() >= kSweepAbove) forgetFullBuckets(now);
    it = d_perAddress
             .emplace(address,
                      vrpn_TokenBucket(vrpn_CALLBACKS_PER_SECOND_PER_ADDRESS, vrpn_CALLBACK_BURST_PER_ADDRESS, now))
             .first;
  }
  if (!it->second.take(now)) return false;
  // Charged last, so an address over its own limit uses up none of the total.
  d_total.take(now);
  return true;
}
