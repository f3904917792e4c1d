#pragma once
// ClientSwarm: many RawVrpnClients served by a few epoll threads, and the
// figures taken from what they received.
//
// add() clients, then runUntil(): the clients are attached (connections
// start) on the first run, their sockets are serviced on the worker threads
// while the calling thread checks `done` every 20 ms; when it returns the
// threads have stopped and the clients may be read. Later runs continue
// with the same clients. Not thread-safe: one owner thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "e2e/harness/RawVrpnClient.h"

class ClientSwarm {
 public:
  // Figures over reports whose time stamps lie in [fromUs, toUs).
  struct Summary {
    std::size_t clients = 0;
    std::size_t receiving = 0;       // clients that got at least one report in the window
    std::size_t distinctStamps = 0;  // time stamps seen by any client (the reports sent)
    std::size_t lost = 0;            // sum over clients of stamps seen by some client but not by it
    std::size_t worstClientLost = 0;
    // Arrival minus time stamp of the first arrival of each stamp, ms.
    double medianMs = 0, p99Ms = 0, maxMs = 0;  // kernel receive time
    double readP99Ms = 0;                       // the time the client read it
    std::size_t samples = 0;
    // Longest time between two consecutive arrivals at one client, ms.
    double maxGapMs = 0;
  };

  explicit ClientSwarm(int threads = 2);
  ~ClientSwarm();
  ClientSwarm(const ClientSwarm&) = delete;
  ClientSwarm& operator=(const ClientSwarm&) = delete;

  RawVrpnClient& add(const RawVrpnClient::Options& options);
  std::vector<std::unique_ptr<RawVrpnClient>>& clients() { return d_clients; }

  // Services the clients until done() is true (then returns true) or
  // maxSeconds have passed (false).
  bool runUntil(const std::function<bool()>& done, double maxSeconds);
  void run(double seconds) {
    runUntil([] { return false; }, seconds);
  }
  // Runs until every client receives reports (or fails); false on timeout.
  bool connectAll(double maxSeconds);
  // Clients that receive reports (a stalled client counts once it knows the tracker).
  std::size_t receivingCount() const;

  // The subset `which` (indices; empty: all clients).
  Summary summarize(int64_t fromUs, int64_t toUs, const std::vector<std::size_t>& which = {}) const;
  static double percentile(std::vector<double>& values, double p);

  static int64_t nowUs();

 private:
  struct Worker;
  int d_threadCount;
  std::vector<std::unique_ptr<RawVrpnClient>> d_clients;
  std::vector<std::unique_ptr<Worker>> d_workers;
  std::size_t d_attached = 0;
};
