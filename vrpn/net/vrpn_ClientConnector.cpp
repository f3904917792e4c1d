/*
 * Gets a client its link. poll() starts an attempt when one is due and the caller has no link: a
 * tcpOnly name connects outward and hands over the socket while the connect may still be in
 * progress, otherwise lob() opens the listener and sends the request, and the end of poll()
 * accepts the server's connection. A failure leaves its text in d_problem, and the next due
 * attempt tries again.
 */
#include "vrpn/net/vrpn_ClientConnector.h"

#include "vrpn/wire/vrpn_LobRequest.h"

vrpn_ClientConnector::vrpn_ClientConnector(const vrpn_ServiceName& name) : d_name(name), d_nextAttempt(Clock::now()) {}

bool vrpn_ClientConnector::resolveServer() {
  if (d_resolved) return true;
  // A host name may block here for a name lookup; dotted quads do not.
  d_resolved = vrpn_Socket::resolve(d_name.host, &d_server);
  if (!d_resolved) d_problem = "cannot resolve host \"" + d_name.host + "\"";
  return d_resolved;
}

void vrpn_ClientConnector::watch(vrpn_Poller& poller) {
  poller.set(d_listenWatch, d_listener.fd(), d_listener.valid() ? POLLIN : 0);
}

void vrpn_ClientConnector::lob() {
  std::string error;
  // Opened once and then reused, so repeated requests name the same port and a late answer to an
  // earlier request still finds the listener.
  if (!d_listener.valid()) {
    uint32_t local = 0;
    if (!vrpn_Socket::localAddressToward(d_server, d_name.port, &local, error)) {
      d_problem = "no route to " + d_name.host + ": " + error;
      return;
    }
    std::optional<vrpn_Socket> listener = vrpn_Socket::tcpListen(local, 0, 4, error);
    if (!listener) {
      d_problem = "cannot open a listen socket for the server's call back: " + error;
      return;
    }
    d_listener = std::move(*listener);
  }
  std::optional<vrpn_Socket> udp = vrpn_Socket::udpBind(0, 0, error);
  if (!udp || !udp->udpConnect(d_server, d_name.port)) {
    d_problem = "cannot send a connection request to " + d_name.host;
    return;
  }
  std::string text = vrpn_LobRequest::format(vrpn_Socket::addressText(d_listener.localAddress()),
                                             d_listener.localPort());
  std::optional<std::size_t> sent = udp->send(text.data(), text.size(), error);
  if (!sent) {
    d_problem = "cannot send a connection request to " + d_name.host + ": " + error;
  } else if (*sent != text.size()) {
    d_problem = "cannot send a connection request to " + d_name.host + ": the socket buffer is full";
  }
}

bool vrpn_ClientConnector::poll(const vrpn_Poller* poller, Clock::time_point now, bool haveLink, Link* out) {
  if (!haveLink && now >= d_nextAttempt) {
    // Set before the attempt, so a failed one waits too: after a failure at 0 ms the next try
    // comes at 2000 ms at the earliest.
    d_nextAttempt = now + std::chrono::milliseconds(vrpn_CLIENT_RETRY_MS);
    if (resolveServer()) {
      if (d_name.tcpOnly) {
        std::string error;
        std::optional<vrpn_Socket> s = vrpn_Socket::tcpConnect(d_server, d_name.port, error);
        if (s) {
          out->socket = std::move(*s);
          out->address = d_server;
          out->port = d_name.port;
          out->connecting = true;
          return true;
        }
        d_problem = "cannot connect to " + d_name.host + ": " + error;
      } else {
        lob();
      }
    }
  }
  if (!d_listener.valid()) return false;
  bool readable = poller == nullptr || (poller->ready(d_listener.fd()) & POLLIN) != 0;
  if (!readable) return false;
  // Bounds the work of one call when many call-backs are waiting; any left over are taken by a
  // later poll.
  for (int i = 0; i < 8; ++i) {
    Link link;
    std::optional<vrpn_Socket> s = d_listener.accept(&link.address, &link.port);
    if (!s) return false;
    link.socket = std::move(*s);
    if (haveLink) continue;  // a duplicate call back: close it
    *out = std::move(link);
    return true;
  }
  return false;
}
