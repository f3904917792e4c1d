// vrpn_Cookie: the 24-byte greeting each side writes first on a TCP link.
//
//   0..15  "vrpn: ver. MM.mm"   16..17 two spaces   18 remote-log mode '0'..'3'
//   19..23 NUL
//
// Acceptance is strict: bytes 0..13 must be "vrpn: ver. 07.", bytes 14..15
// digits and byte 18 '0'..'3'. Any minor version is accepted. Pure.
// docs/vrpn-protocol.md, section 2.

#pragma once
#include "vrpn/wire/vrpn_WireConstants.h"

class vrpn_Cookie {
 public:
  enum Check { Accepted, MinorMismatch, Rejected };

  // Our cookie (vrpn_COOKIE_MAGIC, no remote logging requested).
  static void write(char out[vrpn_COOKIE_SIZE]);
  // MinorMismatch is an accepted cookie of another 07.xx minor version.
  static Check check(const char in[vrpn_COOKIE_SIZE]);
};
