// HostLookup: the host part of a VRPN device name, and whether it can be
// resolved. nodvane-print asks once, before it opens any connection, so that
// a name that can never work ends the program at once: the VRPN client
// connection itself keeps retrying a host it cannot resolve.

#pragma once
#include <string>

class HostLookup {
 public:
  // The host of "Device@location" (everything after the last '@'), for the
  // location forms a VRPN client accepts: host, host:port, tcp://host:port,
  // tcp:host:port, x-vrpn://host:port, x-vrpn:host:port (the port optional).
  // Empty when the name has no '@' or no host.
  static std::string hostOf(const std::string& deviceName);

  // True when `host` has an IPv4 address (the VRPN layer connects over IPv4
  // only). Otherwise false, with the resolver's reason in `error` (e.g.
  // "Name or service not known"). May block for the length of a name lookup.
  static bool resolve(const std::string& host, std::string& error);
};
