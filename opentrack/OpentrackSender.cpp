/*
 * Turns "[HOST:]PORT" text into one connected UDP socket and sends each pose through it as a
 * single datagram. open() splits the text, resolves the host, refuses unsuitable targets and
 * creates the socket last, so the earlier steps have no descriptor to close when they fail.
 * takePose() and both send() overloads end in the datagram overload, which retries a failed
 * connect before it sends. The outcome goes to noteFailure() or noteSuccess(), whose shared
 * d_failure and d_successesSince limit the diagnostics to changes of state.
 */
#include "opentrack/OpentrackSender.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "base/Diagnostics.h"
#include "base/QuotedArgument.h"
#include "opentrack/OpentrackAxes.h"

namespace {

const char kUsage[] = "give [HOST:]PORT, e.g. 4242 or 192.168.1.20:4242 ([::1]:4242 for IPv6)";

// PORT: 1 to 5 digits, 1..65535.
bool parsePort(std::string_view text, int& port) {
  // The length limit keeps `value` at 99999 or less, so the sum cannot overflow. It counts leading
  // zeros: "00080" gives 80, but "000080" is refused. `port` is written only on success.
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return false;
  port = value;
  return true;
}

// Splits "[HOST:]PORT" into host and port. `bracketed`: the host was an IPv6
// literal in brackets.
bool splitAddress(std::string_view address, std::string& host, int& port, bool& bracketed, std::string& error) {
  const std::string quoted = nodvane::quotedArgument(address);
  std::string_view portText;
  bracketed = false;
  if (!address.empty() && address.front() == '[') {
    const size_t close = address.find(']');
    // The npos test comes first because npos + 1 wraps to 0. "[::1]" alone stops at the size test:
    // brackets need a port after them.
    if (close == std::string_view::npos || close + 1 >= address.size() || address[close + 1] != ':') {
      error = quoted + " is not an address: " + kUsage;
      return false;
    }
    host = std::string(address.substr(1, close - 1));
    portText = address.substr(close + 2);
    bracketed = true;
  } else {
    const size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) {
      host = "127.0.0.1";
      portText = address;
    } else {
      host = std::string(address.substr(0, colon));
      portText = address.substr(colon + 1);
      // "::1:4242" splits at its last colon into "::1" and "4242", but the whole text could also
      // be one address, so a colon left in the host is refused.
      if (host.find(':') != std::string::npos) {
        error = quoted + ": an IPv6 address goes in brackets, e.g. [::1]:4242";
        return false;
      }
    }
  }
  if (host.empty()) {
    error = quoted + " names no host: " + kUsage;
    return false;
  }
  if (!parsePort(portText, port)) {
    error = quoted + ": the port must be a number from 1 to 65535; " + kUsage;
    return false;
  }
  return true;
}

// The host's address, IPv4 first; a bracketed host must be a numeric IPv6
// address. Resolved once, here.
bool resolve(const std::string& host, bool bracketed, int port, sockaddr_storage& out, socklen_t& length,
             std::string& error) {
  addrinfo hints{};
  hints.ai_family = bracketed ? AF_INET6 : AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = bracketed ? AI_NUMERICHOST : 0;
  addrinfo* results = nullptr;
  // No service is passed, so the port in the results is unset and is filled in below. A name
  // lookup can wait here; send() never makes one.
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &results);
  if (rc != 0 || results == nullptr) {
    error = "cannot find the host " + nodvane::quotedArgument(host) + " (" +
            (rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc)) +
            "): check the name, or give its numeric address";
    if (results != nullptr) freeaddrinfo(results);
    return false;
  }
  const addrinfo* chosen = nullptr;
  for (const addrinfo* a = results; a != nullptr && chosen == nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET) chosen = a;
  }
  for (const addrinfo* a = results; a != nullptr && chosen == nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET6) chosen = a;
  }
  if (chosen == nullptr || chosen->ai_addrlen > sizeof out) {
    freeaddrinfo(results);
    error = "the host " + nodvane::quotedArgument(host) + " has no IPv4 or IPv6 address: give its numeric address";
    return false;
  }
  std::memset(&out, 0, sizeof out);
  // `chosen` points into `results`, so the copy must come before freeaddrinfo(). The size test
  // above keeps it within `out`.
  std::memcpy(&out, chosen->ai_addr, chosen->ai_addrlen);
  length = static_cast<socklen_t>(chosen->ai_addrlen);
  freeaddrinfo(results);
  // Only two families could be chosen, so anything but AF_INET is IPv6 here. The port is stored in
  // network order: 4242 is 0x1092, held as the bytes 10 92.
  if (out.ss_family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&out)->sin_port = htons(static_cast<uint16_t>(port));
  } else {
    reinterpret_cast<sockaddr_in6*>(&out)->sin6_port = htons(static_cast<uint16_t>(port));
  }
  return true;
}

std::string numericTarget(const sockaddr_storage& address, int port) {
  char text[INET6_ADDRSTRLEN] = "?";
  if (address.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(port);
  }
  inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr, text, sizeof text);
  return "[" + std::string(text) + "]:" + std::to_string(port);
}

// One IP address: an IPv4 one (4 bytes) even when it was written as IPv6
// (::ffff:a.b.c.d), else an IPv6 one (16 bytes); family 0 for anything else.
struct HostAddress {
  int family = 0;
  unsigned char bytes[16] = {};

  explicit HostAddress(const sockaddr* address) {
    if (address == nullptr) return;
    if (address->sa_family == AF_INET) {
      family = AF_INET;
      std::memcpy(bytes, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
    } else if (address->sa_family == AF_INET6) {
      const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
      if (IN6_IS_ADDR_V4MAPPED(&a)) {
        family = AF_INET;
        std::memcpy(bytes, a.s6_addr + 12, 4);
      } else {
        family = AF_INET6;
        std::memcpy(bytes, a.s6_addr, 16);
      }
    }
  }
  bool operator==(const HostAddress& other) const {
    // Family 0 equals nothing, not even another family 0, so an address of an unknown kind never
    // matches a list entry.
    return family != 0 && family == other.family && std::memcmp(bytes, other.bytes, family == AF_INET ? 4 : 16) == 0;
  }
  bool allBytes(unsigned char value) const {
    for (int i = 0; i < (family == AF_INET ? 4 : 16); ++i)
      if (bytes[i] != value) return false;
    return true;
  }
  bool broadcast() const { return family == AF_INET && allBytes(0xFF); }
  bool multicast() const {
    return (family == AF_INET && (bytes[0] & 0xF0) == 0xE0) || (family == AF_INET6 && bytes[0] == 0xFF);
  }
  // The family test is needed: an object of family 0 has all its bytes zero and would pass
  // allBytes(0).
  bool unspecified() const { return family != 0 && allBytes(0); }
  bool loopback() const {
    if (family == AF_INET) return bytes[0] == 127;
    static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return family == AF_INET6 && std::memcmp(bytes, one, 16) == 0;
  }
};

// This host's interfaces as getifaddrs(3) lists them now: their addresses
// and their IPv4 broadcast addresses. Both empty when it fails.
void interfaceAddresses(std::vector<HostAddress>& own, std::vector<HostAddress>& broadcast) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    const HostAddress address(i->ifa_addr);
    if (address.family != 0) own.push_back(address);
    // The flag must be tested first, as on Linux the broadcast address shares its field with the
    // peer address of a point-to-point link.
    if ((i->ifa_flags & IFF_BROADCAST) != 0) {
      const HostAddress b(i->ifa_broadaddr);
      if (b.family == AF_INET) broadcast.push_back(b);
    }
  }
  ::freeifaddrs(list);
}

bool listed(const std::vector<HostAddress>& list, const HostAddress& address) {
  for (const HostAddress& a : list)
    if (a == address) return true;
  return false;
}

// Why `target` (port `port`) is not one computer's opentrack, worded for the
// user after the quoted address; empty when it may be.
std::string refusal(const sockaddr_storage& target, int port, int serverPort) {
  const HostAddress address(reinterpret_cast<const sockaddr*>(&target));
  const char kOneComputer[] = ": give the address of the computer that runs opentrack, e.g. 192.168.1.20:4242";
  std::vector<HostAddress> own, broadcast;
  interfaceAddresses(own, broadcast);
  if (address.broadcast() || listed(broadcast, address)) return std::string(" is a broadcast address") + kOneComputer;
  if (address.multicast()) return std::string(" is a multicast address") + kOneComputer;
  if (port == serverPort && (address.loopback() || address.unspecified() || listed(own, address)))
    return " is this program's own VRPN server (port " + std::to_string(serverPort) +
           " on this computer): give opentrack's port, e.g. 4242";
  return std::string();
}

}  // namespace

std::optional<OpentrackSender> OpentrackSender::open(std::string_view address, int serverPort, std::string& error) {
  std::string host;
  int port = 0;
  bool bracketed = false;
  if (!splitAddress(address, host, port, bracketed, error)) return std::nullopt;
  sockaddr_storage target{};
  socklen_t length = 0;
  if (!resolve(host, bracketed, port, target, length, error)) return std::nullopt;
  const std::string numeric = numericTarget(target, port);
  const std::string why = refusal(target, port, serverPort);
  if (!why.empty()) {
    error = nodvane::quotedArgument(address) + (numeric == address ? "" : " (" + numeric + ")") + why;
    return std::nullopt;
  }
  const int s = ::socket(target.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) {
    error = std::string("cannot make a UDP socket (") + std::strerror(errno) +
            "): check the system's limits on open files";
    return std::nullopt;
  }
  OpentrackSender sender(s, target, length, numeric);
  // No route yet is not fatal: send() connects again and reports it.
  sender.connectSocket();
  // The move leaves `sender` with -1, so its destructor does not close the socket handed to the
  // caller.
  return std::optional<OpentrackSender>(std::move(sender));
}

OpentrackSender::OpentrackSender(int socket, const sockaddr_storage& address, socklen_t length, std::string target)
    : d_socket(socket), d_address(address), d_addressLength(length), d_target(std::move(target)) {}

// The member initialisers have already set d_socket to -1, so the assignment finds nothing to
// close.
OpentrackSender::OpentrackSender(OpentrackSender&& other) noexcept { *this = std::move(other); }

OpentrackSender& OpentrackSender::operator=(OpentrackSender&& other) noexcept {
  if (this != &other) {
    if (d_socket >= 0) ::close(d_socket);
    d_socket = std::exchange(other.d_socket, -1);
    d_address = other.d_address;
    d_addressLength = other.d_addressLength;
    d_target = std::move(other.d_target);
    d_connected = other.d_connected;
    d_failure = other.d_failure;
    d_successesSince = other.d_successesSince;
  }
  return *this;
}

OpentrackSender::~OpentrackSender() {
  if (d_socket >= 0) ::close(d_socket);
}

bool OpentrackSender::connectSocket() {
  // A UDP connect only chooses the route and fixes the peer: it never waits.
  d_connected = ::connect(d_socket, reinterpret_cast<const sockaddr*>(&d_address), d_addressLength) == 0;
  // On false, errno still holds connect's reason and send() reports it, so no other call may come
  // between.
  return d_connected;
}

bool OpentrackSender::send(const Pose& pose) { return send(OpentrackAxes::fromPose(pose)); }

void OpentrackSender::takePose(const struct timeval&, const Pose& pose) { send(pose); }

bool OpentrackSender::send(const OpentrackDatagram& datagram) {
  if (d_socket < 0) return false;
  // Tried on each send until it succeeds; after that d_connected stays true, and a refused
  // datagram does not cause a reconnect.
  if (!d_connected && !connectSocket()) {
    noteFailure(errno);
    return false;
  }
  const OpentrackDatagram::Bytes bytes = datagram.encode();
  // The leading :: picks the system call over this class's send(). A full send buffer gives
  // EAGAIN, which counts as a failure, and the datagram is not kept for later.
  const ssize_t sent = ::send(d_socket, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (sent != static_cast<ssize_t>(bytes.size())) {
    // A short count sets no errno, so EMSGSIZE stands in as the reason.
    noteFailure(sent < 0 ? errno : EMSGSIZE);
    return false;
  }
  noteSuccess();
  return true;
}

void OpentrackSender::noteFailure(int error) {
  // Cleared even for a repeated error, ahead of the early return, so that only unbroken runs of
  // successes are counted.
  d_successesSince = 0;
  if (error == d_failure) return;
  d_failure = error;
  nodvane::writeDiagnosticLinef("opentrack output: cannot send to %s (%s); still trying", d_target.c_str(),
                                std::strerror(error));
}

void OpentrackSender::noteSuccess() {
  if (d_failure == 0) return;
  // Success and refusal in turn move the count 1, 0, 1, 0, so no recovery is announced; 50
  // successes in a row clear the failure at the 50th.
  if (++d_successesSince < kRecoverySends) return;
  d_failure = 0;
  d_successesSince = 0;
  nodvane::writeDiagnosticLinef("opentrack output: sending to %s again", d_target.c_str());
}
