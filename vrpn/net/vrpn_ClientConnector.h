// vrpn_ClientConnector: how a client connection reaches its server, and
// keeps trying while the link is down.
//
// TCP path ("tcp://"): a non-blocking connect to host:port every
// vrpn_CLIENT_RETRY_MS. Lob path (default): a TCP listen socket on the local
// address that routes to the server, and a UDP datagram "<ip> <port>" to the
// server's port every vrpn_CLIENT_RETRY_MS until the server connects back.
// The listener is kept across reconnects. Single-threaded.

#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "vrpn/net/vrpn_Poller.h"
#include "vrpn/net/vrpn_Socket.h"
#include "vrpn/wire/vrpn_ServiceName.h"

#define vrpn_CLIENT_RETRY_MS 2000

class vrpn_ClientConnector {
 public:
  typedef std::chrono::steady_clock Clock;
  struct Link {
    vrpn_Socket socket;
    uint32_t address = 0;
    uint16_t port = 0;
    bool connecting = false;  // a connect still in progress (TCP path)
  };

  explicit vrpn_ClientConnector(const vrpn_ServiceName& name);

  const vrpn_ServiceName& name() const { return d_name; }
  // Registers the call-back listener (lob path) for input once it exists.
  void watch(vrpn_Poller& poller);
  // Starts an attempt when due and the link is down; collects a link that
  // came up (with poller == nullptr it tries the listener without having
  // waited). With `haveLink`, extra connect-backs are closed.
  bool poll(const vrpn_Poller* poller, Clock::time_point now, bool haveLink, Link* out);
  // Last failure text, for one line on stderr; empty when none.
  const std::string& problem() const { return d_problem; }
  void clearProblem() { d_problem.clear(); }

 private:
  bool resolveServer();
  void lob();

  vrpn_ServiceName d_name;
  uint32_t d_server = 0;
  bool d_resolved = false;
  vrpn_Socket d_listener;
  Clock::time_point d_nextAttempt;
  vrpn_Poller::Watch d_listenWatch;
  std::string d_problem;
};
