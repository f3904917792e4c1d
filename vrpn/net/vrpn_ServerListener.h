// vrpn_ServerListener: a server's two well-known sockets on one port — the
// TCP listen socket (direct "tcp://" clients) and the UDP socket that
// receives "lob" connection requests.
//
// It only accepts and validates; the owner decides whether to create an
// endpoint. A lob request yields the datagram's SOURCE address and the port
// named in the text: the address written in the text is never used.
// Single-threaded.
#ifndef VRPN_SERVERLISTENER_H
#define VRPN_SERVERLISTENER_H

#include <chrono>
#include <string>
#include <vector>

#include "vrpn/net/vrpn_Socket.h"

// Lob datagrams and TCP accepts handled per mainloop, and the TCP listen
// backlog (VRPN uses 1; a burst of clients then waits for SYN retries).
#define vrpn_LISTENER_BATCH 16
#define vrpn_LISTENER_ACCEPT_BATCH 64
#define vrpn_LISTENER_BACKLOG 64

class vrpn_ServerListener {
 public:
  struct Accepted {
    vrpn_Socket socket;
    uint32_t address;
    uint16_t port;
  };
  struct CallBack {
    uint32_t address;  // the datagram's source
    uint16_t port;     // from the text
  };

  // Binds both sockets (TCP with SO_REUSEADDR); port 0 picks a free port
  // that is free for both. False with the system's reason in `error`.
  bool open(uint32_t address, uint16_t port, std::string& error);
  bool isOpen() const { return d_tcp.valid() && d_udp.valid(); }
  uint16_t port() const { return d_port; }

  void addPollFds(std::vector<struct pollfd>& fds);
  // Collects new TCP clients (at most `room`; the rest are accepted and
  // closed at once so they do not wait in the backlog) and valid lob
  // requests (invalid ones are reported on stderr, rate-limited).
  void poll(const std::vector<struct pollfd>& fds, std::size_t room, std::vector<Accepted>* accepted,
            std::vector<CallBack>* callbacks);

 private:
  void complain(const std::string& line);

  vrpn_Socket d_tcp;
  vrpn_Socket d_udp;
  uint16_t d_port = 0;
  int d_tcpSlot = -1;
  int d_udpSlot = -1;
  std::chrono::steady_clock::time_point d_lastComplaint;
  bool d_complained = false;
};

#endif  // VRPN_SERVERLISTENER_H
