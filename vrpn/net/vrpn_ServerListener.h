// vrpn_ServerListener: a server's two well-known sockets on one port — the
// TCP listen socket (direct "tcp://" clients) and the UDP socket that
// receives "lob" connection requests.
//
// It only accepts and validates; the owner decides whether to create an
// endpoint. A lob request yields the datagram's SOURCE address and the port
// named in the text: the address written in the text is never used.
// Single-threaded.

#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "vrpn/net/vrpn_Poller.h"
#include "vrpn/net/vrpn_Socket.h"
#include "vrpn/net/vrpn_SummaryLine.h"

// Lob datagrams and TCP accepts handled per mainloop, and the TCP listen
// backlog. VRPN uses 1: a burst of clients then waits for SYN retries. The
// backlog is what absorbs connections that arrive between two loop turns:
// with 64, a connect/close flood from one address overflowed it (about
// 8 000 connections a second got through and the rest waited for SYN
// retries, 1 s and more); with 1024 about 25 000 a second got through in
// the sanitizer build and new clients came in within milliseconds. The
// kernel caps it at net.core.somaxconn (4096 on Debian 12).
#define vrpn_LISTENER_BATCH 16
#define vrpn_LISTENER_ACCEPT_BATCH 64
#define vrpn_LISTENER_BACKLOG 1024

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

  vrpn_ServerListener();
  // Writes the malformed requests still waiting for their line.
  ~vrpn_ServerListener();

  // Binds both sockets (TCP with SO_REUSEADDR); port 0 picks a free port
  // that is free for both. False with the system's reason in `error`.
  bool open(uint32_t address, uint16_t port, std::string& error);
  bool isOpen() const { return d_tcp.valid() && d_udp.valid(); }
  uint16_t port() const { return d_port; }

  // Registers both sockets for input (once: they never change).
  void watch(vrpn_Poller& poller);
  // Collects, from the sockets `poller` found ready, new TCP clients (at most
  // vrpn_LISTENER_ACCEPT_BATCH) and valid lob requests. Malformed ones are
  // reported on stderr: the first at once, the others of the next second in
  // one line with their count.
  void poll(const vrpn_Poller& poller, std::vector<Accepted>* accepted, std::vector<CallBack>* callbacks);
  // Closes a new client the owner has no room for, with a line on stderr
  // (rate-limited): closed at once, it does not wait in the backlog.
  void refuse(Accepted& client);

 private:
  void complain(const std::string& line);

  vrpn_Socket d_tcp;
  vrpn_Socket d_udp;
  uint16_t d_port = 0;
  vrpn_Poller::Watch d_tcpWatch;
  vrpn_Poller::Watch d_udpWatch;
  std::chrono::steady_clock::time_point d_lastComplaint;
  bool d_complained = false;
  vrpn_SummaryLine d_malformed;
};
