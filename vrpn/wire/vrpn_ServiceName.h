// vrpn_ServiceName: parsing of VRPN device and connection names. Pure.
//
// Client: "Device@location" (everything before the LAST '@' is the device),
// or a bare location. Location forms:
//   host | host:port | x-vrpn://host[:port] | x-vrpn:host[:port]   (UDP lob path)
//   tcp://host[:port] | tcp:host[:port]                            (TCP only)
// The host ends at the first ':' or '/' after the scheme; the port is the
// number after the last ':'; 3883 when absent.
// Server: "" | ":port" | "host" | "host:port" (empty host = all interfaces).
// docs/vrpn-protocol.md, section 4.1.

#pragma once
#include <optional>
#include <string>

struct vrpn_ServiceName {
  std::string device;    // may be empty
  std::string location;  // the text after the last '@', as given
  std::string host;
  unsigned short port = 3883;
  bool tcpOnly = false;

  // Nothing, with the reason in `error`, for a missing host or a bad port.
  static std::optional<vrpn_ServiceName> parseClient(const char* name, std::string& error);
  // False, with the reason in `error`, for a bad port.
  static bool parseServer(const char* name, std::string* host, unsigned short* port, std::string& error);
};
