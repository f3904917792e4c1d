// Helpers for the connection-layer tests: capture files, a reference
// decoding of byte streams, raw loopback sockets that play a hand-made or
// recorded peer, and a pump that runs mainloops until something happened.
#ifndef TESTS_VRPN_CONNECTIONTESTSUPPORT_H
#define TESTS_VRPN_CONNECTIONTESTSUPPORT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vrpn_Connection.h"
#include "vrpn_MessageDecoder.h"

namespace conntest {

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string capture(const std::string& relative) {
  return readFile(std::string(NODVANE_TEST_DATA) + "/vrpn/captures/" + relative);
}

struct Msg {
  vrpn_MessageHeader header;
  std::string payload;
  std::size_t offset = 0;  // of the header in the stream
};

// Splits a stream (after `skip` bytes) into messages; stops at the first
// incomplete or bad one and reports the unread rest in *rest.
inline std::vector<Msg> decodeAll(const std::string& bytes, std::size_t skip, std::size_t* rest = nullptr) {
  std::vector<Msg> out;
  std::size_t off = skip;
  while (off < bytes.size()) {
    vrpn_WireMessage m;
    std::size_t used = 0;
    const char* err = nullptr;
    if (vrpn_MessageDecoder::decodeOne(bytes.data() + off, bytes.size() - off, vrpn_MAX_INCOMING_PAYLOAD, &m, &used,
                                       &err) != vrpn_MessageDecoder::Message) {
      break;
    }
    Msg x;
    x.header = m.header;
    x.payload.assign(m.payload, m.header.payloadLength());
    x.offset = off;
    out.push_back(x);
    off += used;
  }
  if (rest) *rest = bytes.size() - off;
  return out;
}

// Name carried by a sender/type description payload (n, name, NUL).
inline std::string descriptionName(const Msg& m) {
  if (m.payload.size() < 5) return std::string();
  return std::string(m.payload.c_str() + 4);
}

inline std::string be32(uint32_t v) {
  char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  return std::string(b, 4);
}

// A message as raw bytes, padded with zeros (or garbage when asked).
inline std::string rawMessage(uint32_t length, int32_t sender, int32_t type, const std::string& payload,
                              bool pad = true) {
  std::string s = be32(length) + be32(1) + be32(2) + be32(uint32_t(sender)) + be32(uint32_t(type)) + be32(0) + payload;
  if (pad) s.append(vrpn_MessageHeader::padded(payload.size()) - payload.size(), '\0');
  return s;
}

inline std::string description(int32_t type, int32_t id, const std::string& name) {
  std::string payload = be32(uint32_t(name.size() + 1)) + name + std::string(1, '\0');
  return rawMessage(uint32_t(24 + payload.size()), id, type, payload);
}

inline std::string ourCookie() { return std::string("vrpn: ver. 07.29  0\0\0\0\0\0", 24); }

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
  pumpUntil(conns, [] { return false; }, ms);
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

#endif  // TESTS_VRPN_CONNECTIONTESTSUPPORT_H
