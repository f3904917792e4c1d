// vrpn_CallBackLimiter: how many lob call-backs a server makes, per
// destination address and in total, so that lob requests with a forged
// source address cannot make it a source of connection floods towards that
// address (or towards many). Token buckets: at most
// vrpn_CALLBACK_BURST_PER_ADDRESS at once and
// vrpn_CALLBACKS_PER_SECOND_PER_ADDRESS a second to one address, and
// vrpn_CALLBACK_BURST / vrpn_CALLBACKS_PER_SECOND to all of them together.
//
// Why these numbers: a VRPN client repeats its request every second or two
// until it is called back, and the clients of one host share its address:
// a burst of 32 lets that many start at once and 16 a second lets 128 lob
// clients of one host (the load tests) in within about 6 s, while a forged
// address gets at most 16 connection attempts a second from us, and all
// forged addresses together 64.
//
// Memory stays bounded: an address has a bucket of its own only while it
// is not full again (2 s after its last call-back), and buckets are made
// only for call-backs the total allowed, at most 64 a second.
// Single-threaded; the caller passes the time.

#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "vrpn/net/vrpn_TokenBucket.h"

#define vrpn_CALLBACKS_PER_SECOND_PER_ADDRESS 16
#define vrpn_CALLBACK_BURST_PER_ADDRESS 32
#define vrpn_CALLBACKS_PER_SECOND 64
#define vrpn_CALLBACK_BURST 64

class vrpn_CallBackLimiter {
 public:
  typedef std::chrono::steady_clock Clock;

  explicit vrpn_CallBackLimiter(Clock::time_point now);

  // True when a call-back to `address` (host byte order) may be made now,
  // and then it is counted; false when it would exceed either limit.
  bool allow(uint32_t address, Clock::time_point now);
  // Addresses that have a bucket of their own (for tests of the bound).
  std::size_t addressesTracked() const { return d_perAddress.size(); }

 private:
  void forgetFullBuckets(Clock::time_point now);

  vrpn_TokenBucket d_total;
  std::unordered_map<uint32_t, vrpn_TokenBucket> d_perAddress;
};
