#pragma once
// Helpers of the end-to-end tests: the program fixture, blocking loopback
// sockets with bounded waits, and VRPN byte builders for hand-made input.
// Only 127.0.0.x addresses. Single-threaded per call; the helpers keep no
// state.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness/ClientSwarm.h"
#include "e2e/harness/ProgramProcess.h"

extern char** environ;

namespace e2e {

// NODVANE_E2E_LONG=1 runs the longer versions of the load and fault tests.
inline bool longMode() {
  const char* v = std::getenv("NODVANE_E2E_LONG");
  return v && *v && std::strcmp(v, "0") != 0;
}

inline sockaddr_in address(const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

inline uint16_t localPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// A connected TCP socket to ip:port (blocking), or -1.
inline int connectTcp(const char* ip = "127.0.0.1", uint16_t port = 3883) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a = address(ip, port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A listening TCP socket on ip:port (port 0: any), or -1.
inline int listenTcp(const char* ip, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a = address(ip, port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline int bindUdp(const char* ip, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a = address(ip, port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline bool readableWithin(int fd, double seconds) {
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, static_cast<int>(seconds * 1000)) > 0;
}

// Accepts one connection within `seconds`; -1 when none came.
inline int acceptWithin(int listener, double seconds) {
  if (!readableWithin(listener, seconds)) return -1;
  return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

inline void sendAll(int fd, const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;  // the peer closed: what a hostile sender would see
    at += static_cast<std::size_t>(n);
  }
}

inline void sendDatagram(const std::string& bytes, const char* fromIp = "127.0.0.1", uint16_t to = 3883) {
  const int fd = bindUdp(fromIp, 0);
  if (fd < 0) return;
  sockaddr_in a = address("127.0.0.1", to);
  sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  close(fd);
}

// Reads and discards until the peer closes (true) or `seconds` pass (false).
inline bool closedByPeerWithin(int fd, double seconds, std::size_t* received = nullptr) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  char buf[65536];
  std::size_t total = 0;
  for (;;) {
    const auto left = std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    if (!readableWithin(fd, left)) break;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      if (received) *received = total;
      return true;
    }
    total += static_cast<std::size_t>(n);
  }
  if (received) *received = total;
  return false;
}

// Closes with a reset instead of a FIN.
inline void closeAbruptly(int fd) {
  struct linger l = {1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close(fd);
}

inline std::string cookie(const char* version = "07.29", char logMode = '0') {
  std::string c = std::string("vrpn: ver. ") + version + "  ";
  c += logMode;
  c.append(5, '\0');
  return c;
}

inline void be32(std::string& out, uint32_t v) {
  const uint32_t n = htonl(v);
  out.append(reinterpret_cast<const char*>(&n), 4);
}

// One framed message: the length field says 24 + `declared` (the real
// payload length unless a test lies), the payload is padded to 8.
inline std::string message(int32_t sender, int32_t type, const std::string& payload, int64_t declared = -1) {
  std::string m;
  be32(m, static_cast<uint32_t>(24 + (declared >= 0 ? declared : static_cast<int64_t>(payload.size()))));
  be32(m, 0);
  be32(m, 0);
  be32(m, static_cast<uint32_t>(sender));
  be32(m, static_cast<uint32_t>(type));
  be32(m, 0);
  m += payload;
  m.append((8 - payload.size() % 8) % 8, '\0');
  return m;
}

// A sender (-1) or type (-2) description of `name` under `id`.
inline std::string description(int32_t kind, int32_t id, const std::string& name) {
  std::string p;
  be32(p, static_cast<uint32_t>(name.size() + 1));
  p += name;
  p += '\0';
  return message(id, kind, p);
}

inline std::string udpDescription(uint16_t port, const std::string& ip) { return message(port, -3, ip + '\0'); }

// Adds the usual two probes to `swarm`: a client over TCP and one over the
// lob path.
inline void addTcpAndLobProbes(ClientSwarm& swarm) {
  swarm.add(RawVrpnClient::Options{});
  RawVrpnClient::Options lob;
  lob.path = RawVrpnClient::Path::Lob;
  swarm.add(lob);
}

// Starts the program (headless, simulated remote, every sample differing
// from the last) with extra environment (which wins over those defaults)
// and arguments; false (and a test failure saying why) when it cannot. Use
// as ASSERT_TRUE(startProgram(...)).
inline bool startProgram(ProgramProcess& program, std::vector<std::pair<std::string, std::string>> env = {},
                         bool waitForPort = true, std::vector<std::string> arguments = {}) {
  ProgramProcess::Options o;
  o.waitForPort = waitForPort;
  o.arguments = std::move(arguments);
  o.env = {{"NODVANE_SIM_PATH", "figure-eight"},
           {"NODVANE_SIM_ACCEL_NOISE", "2"},
           {"NODVANE_SIM_CONNECT_DELAY", "0.2"}};
  for (auto& kv : env) o.env.push_back(kv);
  std::string error;
  if (program.start(o, &error)) return true;
  ADD_FAILURE() << error;
  return false;
}

// Starts the real program by hand, for tests that must give it descriptors of
// their own (ProgramProcess reads its output itself): headless with the
// simulated remote, the environment otherwise this process's, working
// directory `dir`, standard input /dev/null, standard output `stdoutFd` (-1:
// /dev/null) and standard error `stderrFd`. Its process id, or -1.
inline pid_t spawnHeadlessSim(const char* dir, int stdoutFd, int stderrFd) {
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("NODVANE_HEADLESS=", 0) != 0 && entry.rfind("NODVANE_WIIMOTE=", 0) != 0) envText.push_back(entry);
  }
  envText.push_back("NODVANE_HEADLESS=1");
  envText.push_back("NODVANE_WIIMOTE=sim");
  std::vector<char*> envp;
  for (std::string& s : envText) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (stdoutFd < 0)
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  else
    posix_spawn_file_actions_adddup2(&fa, stdoutFd, 1);
  posix_spawn_file_actions_adddup2(&fa, stderrFd, 2);
  posix_spawn_file_actions_addchdir_np(&fa, dir);
  std::string binary = ProgramProcess::defaultBinary();
  char* argv[] = {binary.data(), nullptr};
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, binary.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  return failed ? -1 : pid;
}

}  // namespace e2e
