/*
 * Answers from fixed rules for the special addresses and otherwise from a cached list of IPv4
 * interface addresses, which contains() refreshes itself as the caller's clock advances.
 */
#include "vrpn/net/vrpn_HostAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

bool vrpn_HostAddresses::contains(uint32_t address, Clock::time_point now) {
  if ((address >> 24) == 127 || address == 0) return true;
  if (!d_read || now - d_readAt > std::chrono::seconds(1)) {
    d_read = true;
    // Stamped before the attempt, so a failed reading is also retried only after more than a
    // second.
    d_readAt = now;
    struct ifaddrs* list = nullptr;
    // When the interfaces cannot be read the last reading is all we know.
    if (getifaddrs(&list) == 0) {
      d_interfaces.clear();
      for (struct ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        d_interfaces.push_back(ntohl(reinterpret_cast<struct sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr));
      }
      freeifaddrs(list);
    }
  }
  for (uint32_t a : d_interfaces) {
    if (a == address) return true;
  }
  return false;
}
