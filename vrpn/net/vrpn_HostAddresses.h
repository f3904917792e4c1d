// vrpn_HostAddresses: whether an IPv4 address is one of this host's own —
// the loopback network 127.0.0.0/8, the unspecified address 0.0.0.0 (a
// connect to it reaches this host) or an address of one of its interfaces
// (getifaddrs). Interfaces come and go, so their addresses are read again
// when the last reading is older than a second. Addresses in host byte
// order. Single-threaded.

#pragma once
#include <chrono>
#include <cstdint>
#include <vector>

class vrpn_HostAddresses {
 public:
  typedef std::chrono::steady_clock Clock;

  bool contains(uint32_t address, Clock::time_point now);

 private:
  std::vector<uint32_t> d_interfaces;
  Clock::time_point d_readAt;
  bool d_read = false;
};
