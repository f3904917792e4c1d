#pragma once
// Helpers for the connection-layer tests: raw loopback sockets that play a
// hand-made or recorded peer, and a pump that runs mainloops until something
// happened; the wire helpers (captures, decoding) come with
// tests/vrpn/wire/WireTestSupport.h.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "tests/vrpn/wire/WireTestSupport.h"
#include "vrpn_Connection.h"

namespace conntest {

// Runs mainloop on each connection until `done` holds (or ~maxMs passed).
inline bool pumpUntil(std::initializer_list<vrpn_Connection*> conns, const std::function<bool()>& done,
                      int maxMs = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
  while (std::chrono::steady_clock::now() < end) {
    for (vrpn_Connection* c : conns) c->mainloop();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  for (vrpn_Connection* c : conns) c->mainloop();
  return done();
}

inline void pumpFor(std::initializer_list<vrpn_Connection*> conns, int ms) {
  pumpUntil(
      conns, [] { return false; }, ms);
}

// A blocking-with-timeout raw TCP socket on loopback.
class RawTcp {
 public:
  RawTcp() = default;
  explicit RawTcp(int fd) : d_fd(fd) {}
  RawTcp(RawTcp&& o) noexcept : d_fd(o.d_fd) { o.d_fd = -1; }
  RawTcp& operator=(RawTcp&& o) noexcept {
    std::swap(d_fd, o.d_fd);
    return *this;
  }
  ~RawTcp() { close(); }
  static RawTcp connectTo(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return RawTcp();
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return RawTcp(fd);
  }
  bool valid() const { return d_fd >= 0; }
  int fd() const { return d_fd; }
  void close() {
    if (d_fd >= 0) ::close(d_fd);
    d_fd = -1;
  }
  bool sendAll(const std::string& s) {
    std::size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::send(d_fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Appends whatever is readable now to d_in; false once the peer closed.
  bool readAvailable() {
    if (d_fd < 0) return false;
    char buf[65536];
    for (;;) {
      ssize_t n = ::recv(d_fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        in.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) return (d_eof = true, false);
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      return (d_eof = true, false);
    }
  }
  bool eof() const { return d_eof; }
  std::string in;

 private:
  int d_fd = -1;
  bool d_eof = false;
};

// A loopback TCP listener (ephemeral port) or UDP socket, for playing the
// other side of the lob path.
class RawListener {
 public:
  explicit RawListener(int type = SOCK_STREAM) {
    d_fd = ::socket(AF_INET, type | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(d_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (type == SOCK_STREAM) ::listen(d_fd, 8);
  }
  ~RawListener() { ::close(d_fd); }
  int fd() const { return d_fd; }
  uint16_t port() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(d_fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }
  // A pending connection (blocking socket), or an invalid one.
  RawTcp accept() { return RawTcp(::accept(d_fd, nullptr, nullptr)); }
  // One datagram, or empty.
  std::string recvDatagram() {
    char buf[65536];
    ssize_t n = ::recv(d_fd, buf, sizeof buf, MSG_DONTWAIT);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }
  bool sendTo(uint16_t port, const std::string& data) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::sendto(d_fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
           static_cast<ssize_t>(data.size());
  }

 private:
  int d_fd;
};

}  // namespace conntest
