/*
 * Wraps the IPv4 socket calls so that callers see owned descriptors, host-order addresses and
 * result values in place of errno. The factories build a local vrpn_Socket, configure it and hand
 * it out by move, so each early return closes the descriptor. Connected streams, whether started
 * here or accepted, get the same tuning. The read and send calls retry on EINTR and report a
 * would-block condition as an ordinary result, which suits a caller that waits on a poller between
 * calls.
 */
#include "vrpn/net/vrpn_Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace {
// Converts host order to network order, so 0x7F000001 becomes 127.0.0.1. The memset also clears
// the structure's padding.
struct sockaddr_in makeAddress(uint32_t address, uint16_t port) {
  struct sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  return a;
}

// Passing both flags to socket() leaves no moment in which another thread's fork and exec could
// inherit the descriptor.
int newSocket(int type) { return ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }

// Kernel send buffer of a connected stream socket. Our own per-link buffer is
// the bound that drops a peer that stops reading; a fixed kernel buffer keeps
// what such a peer holds (and the time until it is dropped) small and
// independent of the host's tcp_wmem autotuning (up to 4 MiB per socket).
// Linux doubles the value for its own bookkeeping.
constexpr int kStreamSendBuffer = 128 * 1024;

// The system's reason for the call that just failed, for a factory's caller.
std::nullopt_t failed(std::string& error) {
  // errno has to be read here, before the caller's local vrpn_Socket is destroyed: the close() in
  // its destructor may overwrite it.
  error = std::strerror(errno);
  return std::nullopt;
}

// Results are ignored on purpose of use: a socket without these options still works. The buffer
// request is 131072 bytes, which Linux records as 262144 if net.core.wmem_max permits.
void tuneStream(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  int sendBuffer = kStreamSendBuffer;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
}
}  // namespace

vrpn_Socket& vrpn_Socket::operator=(vrpn_Socket&& other) noexcept {
  // Without this check a self-move would close the very descriptor it is meant to keep.
  if (this != &other) {
    close();
    d_fd = other.d_fd;
    other.d_fd = -1;
  }
  return *this;
}

void vrpn_Socket::close() {
  if (d_fd >= 0) {
    ::close(d_fd);
    // Forgetting the number makes a second close(), or the destructor after an explicit one, do
    // nothing; the kernel may already have given that number to another socket.
    d_fd = -1;
  }
}

std::optional<vrpn_Socket> vrpn_Socket::tcpListen(uint32_t address, uint16_t port, int backlog, std::string& error) {
  vrpn_Socket s(newSocket(SOCK_STREAM));
  if (!s.valid()) return failed(error);
  int one = 1;
  // Must precede bind() to have effect: it lets a restarted server bind while old connections on
  // the port are still in TIME_WAIT.
  setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in a = makeAddress(address, port);
  // listen() runs only if bind() succeeded, so errno belongs to the call that failed.
  if (::bind(s.fd(), reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0 || ::listen(s.fd(), backlog) != 0) {
    return failed(error);
  }
  return s;
}

std::optional<vrpn_Socket> vrpn_Socket::udpBind(uint32_t address, uint16_t port, std::string& error) {
  vrpn_Socket s(newSocket(SOCK_DGRAM));
  if (!s.valid()) return failed(error);
  struct sockaddr_in a = makeAddress(address, port);
  if (::bind(s.fd(), reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0) return failed(error);
  return s;
}

std::optional<vrpn_Socket> vrpn_Socket::tcpConnect(uint32_t address, uint16_t port, std::string& error) {
  vrpn_Socket s(newSocket(SOCK_STREAM));
  if (!s.valid()) return failed(error);
  tuneStream(s.fd());
  struct sockaddr_in a = makeAddress(address, port);
  // EINPROGRESS is the normal outcome of a non-blocking connect. A connect that completes at once
  // is returned the same way, so the caller handles both alike.
  if (::connect(s.fd(), reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
    return failed(error);
  }
  return s;
}

bool vrpn_Socket::connectSucceeded(std::string& error) const {
  int err = 0;
  socklen_t len = sizeof err;
  // Reading SO_ERROR also clears it, so a failure is reported once. It is 0 while the connect is
  // still under way too, hence the need to wait for writability first.
  if (getsockopt(d_fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  if (err == 0) return true;
  error = std::strerror(err);
  return false;
}

bool vrpn_Socket::connectedToItself() const {
  struct sockaddr_in local, peer;
  socklen_t localLen = sizeof local, peerLen = sizeof peer;
  if (getsockname(d_fd, reinterpret_cast<struct sockaddr*>(&local), &localLen) != 0 ||
      getpeername(d_fd, reinterpret_cast<struct sockaddr*>(&peer), &peerLen) != 0) {
    return false;
  }
  return local.sin_family == AF_INET && peer.sin_family == AF_INET && local.sin_addr.s_addr == peer.sin_addr.s_addr &&
         local.sin_port == peer.sin_port;
}

std::optional<vrpn_Socket> vrpn_Socket::accept(uint32_t* peerAddress, uint16_t* peerPort) const {
  struct sockaddr_in a;
  socklen_t len = sizeof a;
  int fd;
  do {
    // On Linux an accepted socket does not inherit the listener's non-blocking flag, so it is
    // requested again here.
    fd = ::accept4(d_fd, reinterpret_cast<struct sockaddr*>(&a), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  tuneStream(fd);
  if (peerAddress) *peerAddress = ntohl(a.sin_addr.s_addr);
  if (peerPort) *peerPort = ntohs(a.sin_port);
  return vrpn_Socket(fd);
}

// Sends no packet: it fixes the default destination and makes the kernel deliver datagrams from
// that peer only.
bool vrpn_Socket::udpConnect(uint32_t address, uint16_t port) const {
  struct sockaddr_in a = makeAddress(address, port);
  return ::connect(d_fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) == 0;
}

std::optional<std::size_t> vrpn_Socket::send(const char* data, std::size_t size, std::string& error) const {
  for (;;) {
    ssize_t n = ::send(d_fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    // May be less than size; the caller has to keep the rest and offer it again later.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    // ENOBUFS is treated like a full buffer, so a passing shortage does not count as a failed
    // socket.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) return 0;
    error = std::strerror(errno);
    return std::nullopt;
  }
}

vrpn_Socket::Read vrpn_Socket::recv(char* data, std::size_t size, std::size_t& received, std::string& error) const {
  for (;;) {
    ssize_t n = ::recv(d_fd, data, size, MSG_DONTWAIT);
    if (n > 0) {
      received = static_cast<std::size_t>(n);
      return Read::Data;
    }
    // A stream read of 0 bytes means end of stream, but a read with size 0 returns 0 as well, so
    // size must not be 0.
    if (n == 0) return Read::Closed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Read::Nothing;
    error = std::strerror(errno);
    return Read::Failed;
  }
}

vrpn_Socket::Read vrpn_Socket::recvFrom(char* data, std::size_t size, std::size_t& received, uint32_t* fromAddress,
                                        uint16_t* fromPort) const {
  struct sockaddr_in a;
  for (;;) {
    // Reset on each turn because recvfrom() overwrites it with the length it stored.
    socklen_t len = sizeof a;
    ssize_t n = ::recvfrom(d_fd, data, size, MSG_DONTWAIT, reinterpret_cast<struct sockaddr*>(&a), &len);
    // Unlike in recv(), 0 is data here: an empty datagram. A datagram longer than size is cut to
    // size, and received does not show it.
    if (n >= 0) {
      if (fromAddress) *fromAddress = ntohl(a.sin_addr.s_addr);
      if (fromPort) *fromPort = ntohs(a.sin_port);
      received = static_cast<std::size_t>(n);
      return Read::Data;
    }
    if (errno == EINTR) continue;
    // ICMP errors from earlier sends surface here on connected UDP sockets.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Read::Nothing;
    return Read::Failed;
  }
}

// After a bind to port 0 this is how the port the kernel chose is learned; 0 stands for failure.
uint16_t vrpn_Socket::localPort() const {
  struct sockaddr_in a;
  socklen_t len = sizeof a;
  if (getsockname(d_fd, reinterpret_cast<struct sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

uint32_t vrpn_Socket::localAddress() const {
  struct sockaddr_in a;
  socklen_t len = sizeof a;
  if (getsockname(d_fd, reinterpret_cast<struct sockaddr*>(&a), &len) != 0) return 0;
  return ntohl(a.sin_addr.s_addr);
}

std::string vrpn_Socket::addressText(uint32_t address) {
  struct in_addr a;
  a.s_addr = htonl(address);
  char text[INET_ADDRSTRLEN] = {0};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

bool vrpn_Socket::parseDottedQuad(const std::string& text, uint32_t* address) {
  struct in_addr a;
  // inet_pton() wants all four decimal parts, so "127.1" is refused; *address is left alone then.
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  *address = ntohl(a.s_addr);
  return true;
}

bool vrpn_Socket::resolve(const std::string& host, uint32_t* address) {
  // Literal addresses are settled first, so they never wait on a name lookup.
  if (parseDottedQuad(host, address)) return true;
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  // Restricting the family to IPv4 is what makes the sockaddr_in cast below valid. Only the first
  // result is used.
  hints.ai_family = AF_INET;
  struct addrinfo* result = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) return false;
  *address = ntohl(reinterpret_cast<struct sockaddr_in*>(result->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(result);
  return true;
}

bool vrpn_Socket::localAddressToward(uint32_t address, uint16_t port, uint32_t* local, std::string& error) {
  vrpn_Socket s(newSocket(SOCK_DGRAM));
  // Connecting a UDP socket makes the kernel pick a route and with it the source address, which
  // localAddress() then reads back.
  if (!s.valid() || !s.udpConnect(address, port)) {
    error = std::strerror(errno);
    return false;
  }
  *local = s.localAddress();
  return true;
}
