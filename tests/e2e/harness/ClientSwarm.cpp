/*
 * Services RawVrpnClients on worker threads and turns the reports they gathered into latency, loss
 * and gap figures. Each Worker keeps one epoll instance and its share of the clients; runUntil()
 * gives new clients out to the workers, starts a thread per worker and joins them all before it
 * returns. The epoll instances and connections last between runs, so a later run picks up where
 * the former stopped. The reports carry no lock: summarize() and receivingCount() belong between
 * runs, when no worker thread is writing.
 */
#include "e2e/harness/ClientSwarm.h"

#include <sys/epoll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <set>
#include <thread>
#include <unordered_set>

struct ClientSwarm::Worker {
  int epfd = -1;
  std::vector<RawVrpnClient*> clients;
  std::vector<RawVrpnClient*> pending;  // to attach on this thread
  std::thread thread;
  std::atomic<bool> stop{false};

  // Attaching here keeps each client's socket work on its worker's thread. The 10 ms timeout
  // bounds how long a stop request goes unnoticed while no socket is ready.
  void loop() {
    for (RawVrpnClient* c : pending) c->attach(epfd);
    pending.clear();
    struct epoll_event events[256];
    int64_t lastTick = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      const int n = epoll_wait(epfd, events, 256, 10);
      for (int i = 0; i < n; ++i) {
        // data.ptr is the address of a Slot inside the client, put there by
        // RawVrpnClient::watch(), so a client must stay where it is while it is watched.
        auto* slot = static_cast<RawVrpnClient::Slot*>(events[i].data.ptr);
        slot->client->onEvent(slot->which, events[i].events);
      }
      const int64_t now = ClientSwarm::nowUs();
      if (now - lastTick > 100000) {
        lastTick = now;
        for (RawVrpnClient* c : clients) c->tick(now);
      }
    }
  }
};

ClientSwarm::ClientSwarm(int threads) : d_threadCount(std::max(1, threads)) {
  for (int i = 0; i < d_threadCount; ++i) {
    auto w = std::make_unique<Worker>();
    w->epfd = epoll_create1(EPOLL_CLOEXEC);
    d_workers.push_back(std::move(w));
  }
}

ClientSwarm::~ClientSwarm() {
  d_clients.clear();  // closes the sockets while the epoll instances exist
  for (auto& w : d_workers) close(w->epfd);
}

int64_t ClientSwarm::nowUs() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

RawVrpnClient& ClientSwarm::add(const RawVrpnClient::Options& options) {
  d_clients.push_back(std::make_unique<RawVrpnClient>(options));
  return *d_clients.back();
}

bool ClientSwarm::runUntil(const std::function<bool()>& done, double maxSeconds) {
  // d_attached lasts across runs, so only clients added since the last run are given out, in turn:
  // with two workers, clients 0, 2 and 4 go to worker 0.
  for (; d_attached < d_clients.size(); ++d_attached) {
    Worker& w = *d_workers[d_attached % d_workers.size()];
    w.clients.push_back(d_clients[d_attached].get());
    w.pending.push_back(d_clients[d_attached].get());
  }
  for (auto& w : d_workers) {
    // The former run left the flag true; a thread started before this reset would end at once.
    w->stop = false;
    w->thread = std::thread([wp = w.get()] { wp->loop(); });
  }
  const auto t0 = std::chrono::steady_clock::now();
  bool ok = false;
  for (;;) {
    if (done()) {
      ok = true;
      break;
    }
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() >= maxSeconds) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (auto& w : d_workers) w->stop = true;
  for (auto& w : d_workers) w->thread.join();
  return ok;
}

std::size_t ClientSwarm::receivingCount() const {
  std::size_t n = 0;
  for (const auto& c : d_clients)
    n += c->receiving() && (!c->reports().empty() || c->options().stallAfterConnect) ? 1 : 0;
  return n;
}

bool ClientSwarm::connectAll(double maxSeconds) {
  // Workers write the clients while this predicate reads them: read only
  // the state words (benign) and confirm after the threads stopped.
  const bool ok = runUntil(
      [this] {
        std::size_t settled = 0;
        for (const auto& c : d_clients) {
          const RawVrpnClient::State s = c->state();
          if (s == RawVrpnClient::State::Failed || s == RawVrpnClient::State::Closed || c->messages() > 0) ++settled;
        }
        return settled == d_clients.size();
      },
      maxSeconds);
  if (!ok) return false;
  // Descriptions arrived; give the first reports time to follow.
  runUntil([] { return false; }, 0.3);
  return receivingCount() == d_clients.size();
}

double ClientSwarm::percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Interpolates between neighbours: for 10, 20, 30, 40, 50 and p = 99 the rank is 3.96, so the
  // result is 40 + 10 * 0.96 = 49.6.
  const double rank = p / 100.0 * static_cast<double>(values.size() - 1);
  const std::size_t lo = static_cast<std::size_t>(std::floor(rank));
  const std::size_t hi = std::min(values.size() - 1, lo + 1);
  return values[lo] + (values[hi] - values[lo]) * (rank - static_cast<double>(lo));
}

ClientSwarm::Summary ClientSwarm::summarize(int64_t fromUs, int64_t toUs, const std::vector<std::size_t>& which) const {
  std::vector<std::size_t> idx = which;
  if (idx.empty())
    for (std::size_t i = 0; i < d_clients.size(); ++i) idx.push_back(i);
  Summary s;
  s.clients = idx.size();
  std::set<int64_t> all;
  std::vector<std::unordered_set<int64_t>> seen(idx.size());
  std::vector<double> kernel, read;
  for (std::size_t k = 0; k < idx.size(); ++k) {
    const auto& reports = d_clients[idx[k]]->reports();
    int64_t lastArrival = 0;
    for (const RawVrpnClient::Report& r : reports) {
      if (r.stampUs < fromUs || r.stampUs >= toUs) continue;
      // Measured before the duplicate check: a repeated stamp still shows that the tracker was
      // reporting.
      if (lastArrival != 0) s.maxGapMs = std::max(s.maxGapMs, static_cast<double>(r.kernelUs - lastArrival) / 1000.0);
      lastArrival = r.kernelUs;
      if (!seen[k].insert(r.stampUs).second) continue;  // an interval report repeating the stamp
      all.insert(r.stampUs);
      kernel.push_back(static_cast<double>(r.kernelUs - r.stampUs) / 1000.0);
      read.push_back(static_cast<double>(r.readUs - r.stampUs) / 1000.0);
    }
    if (!seen[k].empty()) ++s.receiving;
  }
  s.distinctStamps = all.size();
  for (const auto& set : seen) {
    // Each set is a subset of `all`, so this cannot wrap. With 3 stamps in all and two clients
    // holding 3 and 1 of them, lost is 2.
    const std::size_t missing = all.size() - set.size();
    s.lost += missing;
    s.worstClientLost = std::max(s.worstClientLost, missing);
  }
  s.samples = kernel.size();
  s.medianMs = percentile(kernel, 50);
  s.p99Ms = percentile(kernel, 99);
  // percentile() has sorted the vector in place, so the last value is the largest.
  s.maxMs = kernel.empty() ? 0 : kernel.back();
  s.readP99Ms = percentile(read, 99);
  return s;
}
