// vrpn_Socket: the only place this layer calls the operating system's
// socket API (vrpn_Poller holds the descriptor set). IPv4 only. Every socket is non-blocking and close-on-exec;
// sends never raise SIGPIPE (MSG_NOSIGNAL); TCP sockets set TCP_NODELAY.
// Addresses and ports are in host byte order. Owns its descriptor (move-only).
// Failures come back as an empty result or Read::Failed, with the system's
// reason (strerror) where the caller reports it; errno is never part of the
// interface.

#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class vrpn_Socket {
 public:
  // What a read found.
  enum class Read {
    Data,     // `received` bytes are in the buffer (a datagram may be empty)
    Nothing,  // nothing is waiting now
    Closed,   // the peer ended its stream (TCP)
    Failed,
  };

  vrpn_Socket() : d_fd(-1) {}
  explicit vrpn_Socket(int fd) : d_fd(fd) {}
  vrpn_Socket(vrpn_Socket&& other) noexcept : d_fd(other.d_fd) { other.d_fd = -1; }
  vrpn_Socket& operator=(vrpn_Socket&& other) noexcept;
  vrpn_Socket(const vrpn_Socket&) = delete;
  vrpn_Socket& operator=(const vrpn_Socket&) = delete;
  ~vrpn_Socket() { close(); }

  int fd() const { return d_fd; }
  bool valid() const { return d_fd >= 0; }
  void close();

  // The factories return no socket when the system refused; `error` then
  // holds the system's reason.
  // TCP listen socket with SO_REUSEADDR. address 0 = all interfaces.
  static std::optional<vrpn_Socket> tcpListen(uint32_t address, uint16_t port, int backlog, std::string& error);
  static std::optional<vrpn_Socket> udpBind(uint32_t address, uint16_t port, std::string& error);
  // Starts a non-blocking connect; completion shows as writability, then
  // check connectSucceeded().
  static std::optional<vrpn_Socket> tcpConnect(uint32_t address, uint16_t port, std::string& error);
  // True when a started connect has succeeded; false with the reason.
  bool connectSucceeded(std::string& error) const;
  // True when the two ends of this connected TCP socket are one and the
  // same address and port: a connect to a free port of the ephemeral range
  // that was given that very port as its source met itself (TCP's
  // simultaneous open) and talks to nobody but itself.
  bool connectedToItself() const;
  // An accepted, configured socket; none when no connection is pending.
  std::optional<vrpn_Socket> accept(uint32_t* peerAddress, uint16_t* peerPort) const;
  bool udpConnect(uint32_t address, uint16_t port) const;

  // Bytes the kernel took (0 when its buffer is full); none when the socket
  // failed, with the reason in `error`.
  std::optional<std::size_t> send(const char* data, std::size_t size, std::string& error) const;
  // `error` is set on Read::Failed only.
  Read recv(char* data, std::size_t size, std::size_t& received, std::string& error) const;
  // One datagram. A failure (e.g. a queued ICMP error) leaves the socket usable.
  Read recvFrom(char* data, std::size_t size, std::size_t& received, uint32_t* fromAddress, uint16_t* fromPort) const;

  uint16_t localPort() const;
  uint32_t localAddress() const;

  static std::string addressText(uint32_t address);
  // A dotted-quad IPv4 address ("127.0.0.1"); false for anything else.
  static bool parseDottedQuad(const std::string& text, uint32_t* address);
  // Dotted quad, or a name resolved to IPv4 (may block on a name lookup).
  static bool resolve(const std::string& host, uint32_t* address);
  // The local address the kernel would use to reach `address` (no packet is
  // sent); false with the reason.
  static bool localAddressToward(uint32_t address, uint16_t port, uint32_t* local, std::string& error);

 private:
  int d_fd;
};
