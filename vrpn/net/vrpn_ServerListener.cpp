/*
 * Binds a TCP and a UDP socket to one port and turns what arrives on them into lists for the
 * owner. open() must succeed before poll() does anything, and watch() must have registered the
 * sockets, since poll() reads only those the poller's last wait found ready. Malformed requests
 * are summed up in d_malformed, while refusals and host mismatches share the one-second limit in
 * complain(), so one kind can silence the other.
 */
#include "vrpn/net/vrpn_ServerListener.h"

#include "base/Diagnostics.h"
#include "vrpn/wire/vrpn_LobRequest.h"
#include "vrpn/wire/vrpn_WireConstants.h"

namespace {
std::string malformedLine(std::size_t n, const std::string& first) {
  std::string line = "vrpn_Connection: ignoring a malformed connection request from " + first;
  // n includes the request that `first` names: for n = 5 the line says "and 4 more".
  if (n > 1)
    line += ", and " + std::to_string(n - 1) + " more since the last such line (one such line a second at most)";
  return line;
}
}  // namespace

vrpn_ServerListener::vrpn_ServerListener() : d_malformed(std::chrono::milliseconds(1000), malformedLine) {}

vrpn_ServerListener::~vrpn_ServerListener() { d_malformed.flushNow(); }

bool vrpn_ServerListener::open(uint32_t address, uint16_t port, std::string& error) {
  // With an ephemeral port the UDP bind can collide with another program's
  // UDP socket; a few fresh TCP ports make that vanishingly unlikely.
  for (int attempt = 0; attempt < (port == 0 ? 8 : 1); ++attempt) {
    std::optional<vrpn_Socket> tcp = vrpn_Socket::tcpListen(address, port, vrpn_LISTENER_BACKLOG, error);
    if (!tcp) return false;
    uint16_t actual = tcp->localPort();
    std::optional<vrpn_Socket> udp = vrpn_Socket::udpBind(address, actual, error);
    // Leaving this turn destroys `tcp` and so closes it, and the next attempt starts with a new
    // port. The members are assigned only once both binds have worked, so a failed first open()
    // leaves isOpen() false.
    if (!udp) continue;
    d_tcp = std::move(*tcp);
    d_udp = std::move(*udp);
    d_port = actual;
    return true;
  }
  return false;
}

void vrpn_ServerListener::watch(vrpn_Poller& poller) {
  poller.set(d_tcpWatch, d_tcp.fd(), isOpen() ? POLLIN : 0);
  poller.set(d_udpWatch, d_udp.fd(), isOpen() ? POLLIN : 0);
}

void vrpn_ServerListener::complain(const std::string& line) {
  auto now = std::chrono::steady_clock::now();
  // d_complained is needed because d_lastComplaint means nothing before the first line.
  if (d_complained && now - d_lastComplaint < std::chrono::seconds(1)) return;
  d_complained = true;
  d_lastComplaint = now;
  nodvane::writeDiagnosticLine("vrpn_Connection: " + line);
}

void vrpn_ServerListener::refuse(Accepted& client) {
  complain("too many connections; refusing " + vrpn_Socket::addressText(client.address));
  client.socket.close();
}

void vrpn_ServerListener::poll(const vrpn_Poller& poller, std::vector<Accepted>* accepted,
                               std::vector<CallBack>* callbacks) {
  if (!isOpen()) return;
  auto ready = [&](const vrpn_Socket& s) { return (poller.ready(s.fd()) & (POLLIN | POLLERR)) != 0; };
  if (ready(d_tcp)) {
    // The batch limit keeps a burst from holding up the loop. Clients beyond it stay in the
    // backlog, and the level-triggered poller reports the socket again at the next wait.
    for (int i = 0; i < vrpn_LISTENER_ACCEPT_BATCH; ++i) {
      Accepted a;
      std::optional<vrpn_Socket> s = d_tcp.accept(&a.address, &a.port);
      if (!s) break;
      a.socket = std::move(*s);
      accepted->push_back(std::move(a));
    }
  }
  if (ready(d_udp)) {
    char buf[vrpn_LOB_REQUEST_MAX + 1];
    for (int i = 0; i < vrpn_LISTENER_BATCH; ++i) {
      uint32_t from = 0;
      std::size_t n = 0;
      vrpn_Socket::Read r = d_udp.recvFrom(buf, vrpn_LOB_REQUEST_MAX, n, &from, nullptr);
      if (r == vrpn_Socket::Read::Nothing) break;
      // A failed read, such as a queued ICMP error, uses up one turn of the batch but does not
      // stop the datagrams behind it from being read.
      if (r != vrpn_Socket::Read::Data) continue;
      std::string host;
      unsigned short port = 0;
      std::string source = vrpn_Socket::addressText(from);
      if (!vrpn_LobRequest::parse(buf, n, &host, &port)) {
        d_malformed.count(source);
        continue;
      }
      if (host != source) {
        complain("connection request from " + source + " names host " + host + "; connecting back to " + source +
                 " only");
      }
      callbacks->push_back(CallBack{from, port});
    }
  }
  // Runs even when no datagram came, so counts held back by the interval get their line on a later
  // poll().
  d_malformed.flush(std::chrono::steady_clock::now());
}
