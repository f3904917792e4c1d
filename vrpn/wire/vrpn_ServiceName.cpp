/*
 * Turns connection names into a host and a port. parseClient() cuts off the device, strips one
 * scheme, then takes the host from the front and the port from the back of the rest; parseServer()
 * strips the same schemes and splits at the last colon. Both set the default port first and let
 * parsePort() replace it.
 */
#include "vrpn/wire/vrpn_ServiceName.h"

#include "vrpn/wire/vrpn_WireConstants.h"

namespace {
bool parsePort(const std::string& text, unsigned short* port) {
  // Five digits keep v below 100000, so the sum cannot overflow; leading zeros count too, so
  // 003883 is refused.
  if (text.empty() || text.size() > 5) return false;
  unsigned long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned long>(c - '0');
  }
  if (v > 65535) return false;
  *port = static_cast<unsigned short>(v);
  return true;
}

bool startsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}
}  // namespace

std::optional<vrpn_ServiceName> vrpn_ServiceName::parseClient(const char* name, std::string& error) {
  if (name == nullptr || *name == '\0') {
    error = "empty device name";
    return std::nullopt;
  }
  std::string full(name);
  vrpn_ServiceName r;
  std::size_t at = full.rfind('@');
  if (at == std::string::npos) {
    r.location = full;
  } else {
    r.device = full.substr(0, at);
    r.location = full.substr(at + 1);
  }
  std::string rest = r.location;
  r.tcpOnly = rest.find("tcp:") != std::string::npos;
  for (const char* scheme : {"x-vrpn://", "x-vrpn:", "tcp://", "tcp:"}) {
    if (startsWith(rest, scheme)) {
      rest = rest.substr(std::char_traits<char>::length(scheme));
      break;
    }
  }
  std::size_t hostEnd = rest.find_first_of(":/");
  r.host = rest.substr(0, hostEnd);
  if (r.host.empty()) {
    error = "no host in \"" + full + "\"";
    return std::nullopt;
  }
  r.port = vrpn_DEFAULT_LISTEN_PORT_NO;
  std::size_t colon = rest.rfind(':');
  if (colon != std::string::npos && colon >= r.host.size()) {
    std::string portText = rest.substr(colon + 1);
    // For host:4500/x the text after the colon is 4500/x, cut here to 4500.
    std::size_t slash = portText.find('/');
    if (slash != std::string::npos) portText.resize(slash);
    // parsePort() accepts 0, which a client cannot connect to; parseServer() lets it through.
    if (!parsePort(portText, &r.port) || r.port == 0) {
      error = "bad port in \"" + full + "\"";
      return std::nullopt;
    }
  }
  return r;
}

// On a bad port, *host and *port have already been written.
bool vrpn_ServiceName::parseServer(const char* name, std::string* host, unsigned short* port, std::string& error) {
  std::string s = name == nullptr ? std::string() : std::string(name);
  for (const char* scheme : {"x-vrpn://", "x-vrpn:", "tcp://", "tcp:"}) {
    if (startsWith(s, scheme)) {
      s = s.substr(std::char_traits<char>::length(scheme));
      break;
    }
  }
  std::size_t colon = s.rfind(':');
  *port = vrpn_DEFAULT_LISTEN_PORT_NO;
  if (colon == std::string::npos) {
    *host = s;
    return true;
  }
  *host = s.substr(0, colon);
  if (!parsePort(s.substr(colon + 1), port)) {
    error = "bad port in server name \"" + s + "\"";
    return false;
  }
  return true;
}
