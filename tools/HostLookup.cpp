/*
 * Cuts the host out of a device name and asks the system resolver for an IPv4 address of it.
 */
#include "tools/HostLookup.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

std::string HostLookup::hostOf(const std::string& deviceName) {
  const std::string::size_type at = deviceName.rfind('@');
  if (at == std::string::npos) return "";
  std::string location = deviceName.substr(at + 1);
  for (const char* scheme : {"x-vrpn://", "x-vrpn:", "tcp://", "tcp:"}) {
    const std::size_t n = std::strlen(scheme);
    if (location.compare(0, n, scheme) == 0) {
      location.erase(0, n);
      break;
    }
  }
  // Without a ':' or '/' the search gives npos and substr keeps the whole text.
  return location.substr(0, location.find_first_of(":/"));
}

bool HostLookup::resolve(const std::string& host, std::string& error) {
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* result = nullptr;
  const int status = getaddrinfo(host.c_str(), nullptr, &hints, &result);
  if (status != 0 || result == nullptr) {
    error = status != 0 ? gai_strerror(status) : "no address";
    return false;
  }
  freeaddrinfo(result);
  return true;
}
