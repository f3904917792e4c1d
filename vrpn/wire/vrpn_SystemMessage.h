// vrpn_SystemMessage: payloads of the system messages (negative type ids).
//
//  -1 sender / -2 type description: sender field = the id described;
//     payload uint32 n (= strlen + 1), then the name and its NUL.
//  -3 UDP description: sender field = the UDP port to send to; payload the
//     dotted-quad address and its NUL.
// Parsers accept only well-formed payloads (see each function). Pure.
// docs/vrpn-protocol.md, section 5.

#pragma once
#include <string>

#include "vrpn/wire/vrpn_Types.h"

class vrpn_SystemMessage {
 public:
  static std::string descriptionPayload(const std::string& name);
  // True when len >= 5, n = strlen+1 of a non-empty name, 4 + n <= len,
  // len <= vrpn_CNAME_LENGTH and the name has no NUL before byte n-1.
  static bool parseDescription(const char* payload, vrpn_uint32 len, std::string* name);

  static std::string udpDescriptionPayload(const std::string& dottedQuad);
  // True when senderField is a port 1..65535 and the payload holds a
  // NUL-terminated, non-empty address text. Whether that text is a dotted
  // quad is the network layer's to check (vrpn_Socket::parseDottedQuad).
  static bool parseUdpDescription(const char* payload, vrpn_uint32 len, vrpn_int32 senderField, std::string* address,
                                  unsigned short* port);
};
