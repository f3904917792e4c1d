// vrpn_Socket: the only place this layer calls the operating system's
// socket API. IPv4 only. Every socket is non-blocking and close-on-exec;
// sends never raise SIGPIPE (MSG_NOSIGNAL); TCP sockets set TCP_NODELAY.
// Addresses and ports are in host byte order. Owns its descriptor (move-only).
#ifndef VRPN_SOCKET_H
#define VRPN_SOCKET_H

#include <poll.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

class vrpn_Socket {
 public:
  // Results of recv/recvFrom besides a byte count > 0.
  static const long kClosed = 0;      // orderly EOF (TCP)
  static const long kWouldBlock = -1;
  static const long kError = -2;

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

  // TCP listen socket with SO_REUSEADDR. address 0 = all interfaces.
  static vrpn_Socket tcpListen(uint32_t address, uint16_t port, int backlog, std::string* error);
  static vrpn_Socket udpBind(uint32_t address, uint16_t port, std::string* error);
  // Starts a non-blocking connect; completion shows as writability, then
  // check connectError().
  static vrpn_Socket tcpConnect(uint32_t address, uint16_t port, std::string* error);
  // 0 when a started connect succeeded, else the errno value.
  int connectError() const;
  // An accepted, configured socket, or an invalid one when none is pending.
  vrpn_Socket accept(uint32_t* peerAddress, uint16_t* peerPort) const;
  bool udpConnect(uint32_t address, uint16_t port) const;

  // Bytes written (0 when the kernel buffer is full), or kError.
  long send(const char* data, std::size_t size) const;
  long recv(char* data, std::size_t size) const;
  long recvFrom(char* data, std::size_t size, uint32_t* fromAddress, uint16_t* fromPort) const;

  uint16_t localPort() const;
  uint32_t localAddress() const;

  static std::string addressText(uint32_t address);
  // A dotted-quad IPv4 address ("127.0.0.1"); false for anything else.
  static bool parseDottedQuad(const std::string& text, uint32_t* address);
  // Dotted quad, or a name resolved to IPv4 (may block on a name lookup).
  static bool resolve(const std::string& host, uint32_t* address);
  // poll(2), retried on EINTR; timeoutMs < 0 waits forever.
  static int pollFds(std::vector<struct pollfd>& fds, int timeoutMs);
  // The local address the kernel would use to reach `address` (no packet is sent).
  static bool localAddressToward(uint32_t address, uint16_t port, uint32_t* local);
  static std::string lastError();

 private:
  int d_fd;
};

#endif  // VRPN_SOCKET_H
