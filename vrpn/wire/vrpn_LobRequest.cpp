/*
 * Formats an address and port as NUL-terminated text and parses such text back, setting host and
 * port only after every check has passed.
 */
#include "vrpn/wire/vrpn_LobRequest.h"

#include <cctype>
#include <cstring>

#include "vrpn/wire/vrpn_ByteOrder.h"
#include "vrpn/wire/vrpn_WireConstants.h"

std::string vrpn_LobRequest::format(const std::string& address, unsigned short port) {
  std::string out = address + " " + std::to_string(port);
  out.push_back('\0');
  return out;
}

bool vrpn_LobRequest::parse(const char* data, std::size_t size, std::string* host, unsigned short* port) {
  if (data == nullptr) return false;
  // Ends at the NUL, at size or at vrpn_LOB_REQUEST_MAX, whichever comes first, so the text need
  // not be terminated.
  std::size_t n = vrpn_detail::bounded_length(data, size < vrpn_LOB_REQUEST_MAX ? size : vrpn_LOB_REQUEST_MAX);
  std::size_t i = 0;
  auto blank = [&](std::size_t k) { return std::isspace(static_cast<unsigned char>(data[k])) != 0; };
  while (i < n && blank(i)) ++i;
  std::size_t hostStart = i;
  while (i < n && !blank(i)) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    // Letters, digits and dots pass; a hyphen or an IPv6 colon fails the whole request.
    if (!std::isalnum(c) && c != '.') return false;
    ++i;
  }
  if (i == hostStart) return false;
  std::string h(data + hostStart, i - hostStart);
  while (i < n && blank(i)) ++i;
  std::size_t digitsStart = i;
  unsigned long value = 0;
  while (i < n && data[i] >= '0' && data[i] <= '9') {
    value = value * 10 + static_cast<unsigned long>(data[i] - '0');
    // Tested after each digit, so a long run of digits cannot overflow value: "65536" fails at its
    // fifth digit.
    if (value > 65535) return false;
    ++i;
  }
  if (i == digitsStart || value < 1024) return false;
  *host = h;
  *port = static_cast<unsigned short>(value);
  return true;
}
