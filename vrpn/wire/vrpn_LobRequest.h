// vrpn_LobRequest: the UDP datagram with which a client asks a server to
// connect back: ASCII "<host> <tcp-port>" and one NUL, no header.
//
// A server treats it only as "call me back on this port": the host token is
// validated like VRPN does (letters, digits and dots) but never used as an
// address. Pure. docs/vrpn-protocol.md, section 4.4.

#pragma once
#include <cstddef>
#include <string>

class vrpn_LobRequest {
 public:
  // The datagram bytes, including the trailing NUL.
  static std::string format(const std::string& address, unsigned short port);
  // Reads at most vrpn_LOB_REQUEST_MAX bytes up to the first NUL: optional
  // blanks, a host token of letters/digits/dots, blanks, a decimal port
  // 1024..65535; anything after the port is ignored (as VRPN's sscanf).
  static bool parse(const char* data, std::size_t size, std::string* host, unsigned short* port);
};
