/*
 * Runs one VRPN client as a state machine on non-blocking loopback sockets, advanced by epoll
 * events and a periodic tick. attach() opens either a TCP connection or a listener plus a UDP
 * socket; both routes meet in onConnectedStream(), which sends the cookie. From there readStream()
 * checks the server's cookie, announces this client's names and passes the remaining bytes to
 * parse(), which hands whole messages to handle(). The ids learned there from the stream also
 * select the reports that arrive over UDP. An error or the peer's end closes the sockets and
 * leaves the state Failed or Closed, after which events are ignored.
 */
#include "e2e/harness/RawVrpnClient.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace {

// Exactly 24 bytes, zero-filled after the digit at index 18, the same index readStream() checks in
// the server's cookie.
const char kCookie[24] = {'v', 'r', 'p', 'n', ':', ' ', 'v', 'e', 'r', '.', ' ', '0',
                          '7', '.', '2', '9', ' ', ' ', '0', 0,   0,   0,   0,   0};
constexpr std::size_t kMaxPayload = 64000;

// Wall clock, because SO_TIMESTAMPNS stamps are wall clock too; kernelUs and readUs can then be
// subtracted from each other.
int64_t wallUs() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Copies through memcpy because p may have no 4-byte alignment inside a receive buffer.
uint32_t be32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return ntohl(v);
}

// A big-endian IEEE-754 double, as VRPN sends them.
double beDouble(const char* p) {
  const uint64_t bits = (static_cast<uint64_t>(be32(p)) << 32) | be32(p + 4);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

void putBe32(char* p, uint32_t v) {
  v = htonl(v);
  std::memcpy(p, &v, 4);
}

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Gives 0 when the port cannot be read; for a socket bound to port 0 this is how the kernel's
// choice is found.
uint16_t localPortOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

void enableTimestamps(int fd) {
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
}

// recvmsg with the kernel's receive time; -1 with errno as recv.
ssize_t receive(int fd, char* buf, std::size_t size, int64_t* kernelUs) {
  struct iovec iov = {buf, size};
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(struct timespec)) * 2];
  struct msghdr msg {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  const ssize_t n = recvmsg(fd, &msg, MSG_DONTWAIT);
  *kernelUs = 0;
  // Without a timestamp control message *kernelUs stays 0, which the callers replace with their
  // own read time.
  if (n > 0) {
    for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
        struct timespec ts;
        std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
        *kernelUs = static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
      }
    }
  }
  return n;
}

// Builds a 24-byte header, the payload and zero padding to a multiple of 8. The length field
// leaves the padding out: a 10-byte payload gives length 34 but 40 bytes on the wire. The time
// stamp at bytes 4 to 11 stays zero.
std::string frame(int32_t sender, int32_t type, const std::string& payload) {
  std::string m(24, '\0');
  putBe32(&m[0], static_cast<uint32_t>(24 + payload.size()));
  putBe32(&m[12], static_cast<uint32_t>(sender));
  putBe32(&m[16], static_cast<uint32_t>(type));
  m += payload;
  m.append((8 - payload.size() % 8) % 8, '\0');
  return m;
}

// Length-prefixed name whose count includes the terminating zero: "abc" becomes the number 4
// followed by 4 bytes.
std::string named(const std::string& name) {
  std::string p(4, '\0');
  putBe32(&p[0], static_cast<uint32_t>(name.size() + 1));
  return p + name + '\0';
}

}  // namespace

// Each slot holds a pointer to this object and epoll holds pointers to the slots, so the client
// must stay at one address while attached.
RawVrpnClient::RawVrpnClient(const Options& options) : d_options(options) {
  for (int i = 0; i < 3; ++i) d_slot[i] = Slot{this, i};
}

RawVrpnClient::~RawVrpnClient() { close(false); }

// Keeps the first reason only. close() sets Closed, so Failed has to be assigned after it.
void RawVrpnClient::fail(const std::string& why) {
  if (d_state == State::Failed || d_state == State::Closed) return;
  d_failure = why;
  close(false);
  d_state = State::Failed;
}

void RawVrpnClient::watch(int which, int fd, uint32_t events) {
  d_fd[which] = fd;
  struct epoll_event ev {};
  ev.events = events;
  ev.data.ptr = &d_slot[which];
  // Adding a descriptor that is already registered fails, in which case its event mask is changed
  // instead.
  if (epoll_ctl(d_epfd, EPOLL_CTL_ADD, fd, &ev) != 0) epoll_ctl(d_epfd, EPOLL_CTL_MOD, fd, &ev);
}

void RawVrpnClient::unwatch(int which) {
  if (d_fd[which] >= 0 && d_epfd >= 0) epoll_ctl(d_epfd, EPOLL_CTL_DEL, d_fd[which], nullptr);
}

void RawVrpnClient::attach(int epfd) {
  d_epfd = epfd;
  d_state = State::Connecting;
  if (d_options.path == Path::Tcp)
    startTcp();
  else
    startLob();
}

void RawVrpnClient::startTcp() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
  if (d_options.tcpReceiveBuffer > 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &d_options.tcpReceiveBuffer, sizeof d_options.tcpReceiveBuffer);
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  enableTimestamps(fd);
  sockaddr_in a = loopback(d_options.port);
  // EINPROGRESS is the normal answer of a non-blocking connect; streamReady() collects the real
  // result later.
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
    // Saved first because ::close may overwrite errno.
    const int e = errno;
    ::close(fd);
    return fail(std::string("connect: ") + std::strerror(e));
  }
  d_localPort = localPortOf(fd);
  // EPOLLOUT reports the end of the connection attempt.
  watch(kStream, fd, EPOLLIN | EPOLLOUT);
}

void RawVrpnClient::startLob() {
  const int lfd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int ufd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (lfd < 0 || ufd < 0) {
    if (lfd >= 0) ::close(lfd);
    if (ufd >= 0) ::close(ufd);
    return fail(std::string("socket: ") + std::strerror(errno));
  }
  sockaddr_in a = loopback(0);
  int big = 1 << 20;
  setsockopt(ufd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  enableTimestamps(ufd);
  if (bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(lfd, 4) != 0 ||
      bind(ufd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    const int e = errno;
    ::close(lfd);
    ::close(ufd);
    return fail(std::string("bind: ") + std::strerror(e));
  }
  // Must be known before sendLob(), whose datagram carries this port.
  d_listenPort = localPortOf(lfd);
  watch(kListener, lfd, EPOLLIN);
  watch(kUdp, ufd, EPOLLIN);
  sendLob();
}

void RawVrpnClient::sendLob() {
  d_lastLobUs = wallUs();
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  const std::string text = "127.0.0.1 " + std::to_string(d_listenPort);
  sockaddr_in a = loopback(d_options.port);
  sendto(fd, text.c_str(), text.size() + 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::close(fd);
}

// nowUs must be wall-clock microseconds, since it is compared with a wallUs() value.
void RawVrpnClient::tick(int64_t nowUs) {
  if (d_options.path == Path::Lob && d_state == State::Connecting && nowUs - d_lastLobUs >= 1000000) sendLob();
  if (d_options.requestsPerTick > 0 && receiving()) sendRequests();
}

void RawVrpnClient::sendRequests() {
  std::string out;
  // Sender 0 and type 0 are the ids readStream() declared for the tracker and for the request
  // message.
  const std::string one = frame(0, 0, "");
  for (int i = 0; i < d_options.requestsPerTick; ++i) out += one;
  const ssize_t n = send(d_fd[kStream], out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  // A partial write would break the framing: stop asking.
  if (n != static_cast<ssize_t>(out.size())) d_options.requestsPerTick = 0;
}

void RawVrpnClient::onEvent(int slot, uint32_t events) {
  // Events already fetched in the same epoll batch can still arrive after an earlier one closed
  // this client.
  if (d_state == State::Failed || d_state == State::Closed) return;
  switch (slot) {
    case kListener: acceptCallback(); break;
    case kStream: streamReady(events); break;
    case kUdp: readUdp(); break;
  }
}

// Takes a single connect-back: the listener is closed afterwards, and the accepted socket takes
// over the stream slot. It is already connected, so EPOLLIN alone is watched.
void RawVrpnClient::acceptCallback() {
  const int fd = accept4(d_fd[kListener], nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;  // spurious wake-up
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  enableTimestamps(fd);
  unwatch(kListener);
  ::close(d_fd[kListener]);
  d_fd[kListener] = -1;
  d_localPort = localPortOf(fd);
  watch(kStream, fd, EPOLLIN);
  onConnectedStream();
}

void RawVrpnClient::onConnectedStream() {
  if (d_cookieSent) return;
  d_cookieSent = true;
  if (send(d_fd[kStream], kCookie, sizeof kCookie, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof kCookie))
    return fail("cannot send the cookie");
  d_state = State::Cookie;
}

// On the TCP path the first writable or error event settles the connect. On the lob path the
// cookie has already been sent at accept, so that block is skipped.
void RawVrpnClient::streamReady(uint32_t events) {
  if (!d_cookieSent && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(d_fd[kStream], SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return fail(std::string("connect: ") + std::strerror(err));
    struct epoll_event ev {};
    // Drops EPOLLOUT: a connected socket is nearly always writable, and level-triggered epoll
    // would wake the thread without pause.
    ev.events = EPOLLIN;
    ev.data.ptr = &d_slot[kStream];
    epoll_ctl(d_epfd, EPOLL_CTL_MOD, d_fd[kStream], &ev);
    onConnectedStream();
    // Sending the cookie may have failed and closed the descriptor.
    if (d_state != State::Cookie) return;
  }
  if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) readStream();
}

// Reads at most 16 chunks per event so that one busy stream cannot hold up the other clients on
// this thread; epoll reports any remaining data again.
void RawVrpnClient::readStream() {
  char buf[65536];
  for (int round = 0; round < 16; ++round) {
    int64_t kernelUs = 0;
    const ssize_t n = receive(d_fd[kStream], buf, sizeof buf, &kernelUs);
    const int64_t readUs = wallUs();
    if (n == 0) {
      close(false);
      d_state = State::Closed;
      return;
    }
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
      const int e = errno;
      close(false);
      d_state = State::Closed;
      d_failure = std::string("read: ") + std::strerror(e);
      return;
    }
    if (kernelUs == 0) kernelUs = readUs;
    d_in.append(buf, static_cast<std::size_t>(n));
    std::size_t at = 0;
    if (!d_cookieDone) {
      // The cookie may arrive in pieces, so keep collecting until all 24 bytes are there.
      if (d_in.size() < 24) continue;
      // Any minor version of 07 passes; the digit at index 18 must be 0 to 3.
      if (d_in.compare(0, 14, "vrpn: ver. 07.") != 0 || d_in[18] < '0' || d_in[18] > '3')
        return fail("bad cookie from the server");
      d_cookieDone = true;
      // Set before parse() below, because handle() stores reports only while Running and some may
      // follow the cookie in the same chunk.
      d_state = State::Running;
      at = 24;
      // What every VRPN peer sends after the cookie: (lob) our UDP
      // description, then the descriptions of our names; then, as a VRPN
      // remote does, a ping. A server closes a link that stays silent after
      // its cookie, and a lob link that sends no ping or request.
      std::string out;
      if (d_options.path == Path::Lob) {
        // Our UDP description: send low-latency messages to this port.
        const char addr[] = "127.0.0.1";
        // The sender field carries the UDP port here, and the payload is the address with its
        // terminating zero.
        out += frame(static_cast<int32_t>(localPortOf(d_fd[kUdp])), -3, std::string(addr, sizeof addr));
      }
      // In a description the sender field is the id being declared: sender 0 is the tracker, type
      // 0 the request, type 1 the ping. The last frame uses them as sender 0, type 1.
      out += frame(0, -1, named(d_options.tracker));
      out += frame(0, -2, named("vrpn_Tracker Request_Tracker_To_Room"));
      out += frame(1, -2, named("vrpn_Base ping_message"));
      out += frame(0, 1, "");
      if (send(d_fd[kStream], out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size()))
        return fail("cannot send the descriptions");
    }
    std::size_t used = 0;
    if (!parse(d_in.data() + at, d_in.size() - at, true, kernelUs, readUs, &used)) return;
    // Removes the cookie and the whole messages; a partial message stays at the front for the next
    // chunk.
    d_in.erase(0, at + used);
    if (d_options.stallAfterConnect && receiving()) {
      unwatch(kStream);  // stop reading; the socket stays open
      return;
    }
  }
}

// Each datagram is parsed by itself and leftovers are dropped, so a malformed one costs only its
// own remaining messages and does not fail the client.
void RawVrpnClient::readUdp() {
  char buf[2048];
  for (int round = 0; round < 64; ++round) {
    int64_t kernelUs = 0;
    const ssize_t n = receive(d_fd[kUdp], buf, sizeof buf, &kernelUs);
    const int64_t readUs = wallUs();
    if (n <= 0) return;
    if (kernelUs == 0) kernelUs = readUs;
    std::size_t used = 0;
    parse(buf, static_cast<std::size_t>(n), false, kernelUs, readUs, &used);
  }
}

// Handles every complete message in data and sets *used to the bytes consumed. Returns false on an
// impossible length, which fails the client for a stream, as the next message boundary is then
// lost.
bool RawVrpnClient::parse(const char* data, std::size_t size, bool stream, int64_t kernelUs, int64_t readUs,
                          std::size_t* used) {
  std::size_t at = 0;
  while (size - at >= 24) {
    const uint32_t len = be32(data + at);
    // The test for less than 24 comes first, since the unsigned subtraction would otherwise wrap.
    if (len < 24 || len - 24 > kMaxPayload) {
      if (stream) fail("bad message length " + std::to_string(len) + " from the server");
      *used = at;
      return false;
    }
    const uint32_t payload = len - 24;
    // Rounds the payload up to 8, matching frame(): 10 becomes 16, so the total is 40.
    const std::size_t total = 24 + ((payload + 7u) & ~7u);
    if (size - at < total) break;  // a partial message (stream) or a broken datagram
    const int64_t stamp = static_cast<int64_t>(be32(data + at + 4)) * 1000000 + be32(data + at + 8);
    handle(static_cast<int32_t>(be32(data + at + 12)), static_cast<int32_t>(be32(data + at + 16)), stamp,
           data + at + 24, payload, kernelUs, readUs);
    at += total;
  }
  *used = at;
  return true;
}

void RawVrpnClient::handle(int32_t sender, int32_t type, int64_t stampUs, const char* payload, uint32_t length,
                           int64_t kernelUs, int64_t readUs) {
  ++d_messages;
  if (type == -1 || type == -2) {
    if (length < 4) return;
    const uint32_t n = be32(payload);
    // The announced name length must fit in what follows the 4-byte count.
    if (n == 0 || n > length - 4) return;
    const std::string name(payload + 4, strnlen(payload + 4, n));
    if (type == -1) {
      d_senders[sender] = name;
      // The server picks its own ids, so they are matched by name; until both are known, reports
      // are counted as messages but not stored.
      if (name == d_options.tracker) d_trackerSender = sender;
    } else {
      d_types[sender] = name;
      if (name == "vrpn_Tracker Pos_Quat") d_posQuatType = sender;
    }
    return;
  }
  // 64 bytes are 8 for sensor and padding plus seven doubles of 8.
  if (type >= 0 && type == d_posQuatType && sender == d_trackerSender && length == 64 && d_state == State::Running) {
    // Sensor and padding, then the position and the quaternion.
    d_reports.push_back(
        Report{stampUs,
               kernelUs,
               readUs,
               {beDouble(payload + 8), beDouble(payload + 16), beDouble(payload + 24)},
               {beDouble(payload + 32), beDouble(payload + 40), beDouble(payload + 48), beDouble(payload + 56)}});
    ++d_reportCount;
  }
}

// Can be called repeatedly, as closed slots hold -1. Each descriptor leaves epoll before it is
// closed, and an earlier Failed state is kept.
void RawVrpnClient::close(bool abrupt) {
  for (int i = 0; i < 3; ++i) {
    if (d_fd[i] < 0) continue;
    unwatch(i);
    if (abrupt && i == kStream) {
      // Lingering for zero seconds makes ::close reset the connection instead of ending it in
      // order.
      struct linger l = {1, 0};
      setsockopt(d_fd[i], SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(d_fd[i]);
    d_fd[i] = -1;
  }
  if (d_state != State::Failed) d_state = State::Closed;
}
