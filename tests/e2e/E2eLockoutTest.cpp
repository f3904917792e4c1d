// New clients cannot be locked out of the running program: while 300
// "slowloris" links send their cookie one byte a second (and reconnect as
// soon as they are closed), while one address opens and closes
// connections as fast as it can (at least 10 000 a second), and while
// another address holds every slot it can get with links that finish their
// greeting and read all they are sent (and reconnects each one it loses at
// once), a new client gets its first report within 2 s, 5 s and 1 s
// respectively, and clients that were connected before keep at least 95 %
// of their report rate. The figures are printed (first-report times, flood
// rate, rate ratios).
#include <atomic>
#include <cstdio>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "e2e/E2eSupport.h"

namespace {

using namespace e2e;

// A non-blocking connect to 127.0.0.1:3883 in progress (from `fromIp`
// when given), or -1.
int startConnect(const char* fromIp = nullptr) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (fromIp != nullptr) {
    sockaddr_in local = address(fromIp, 0);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      close(fd);
      return -1;
    }
  }
  sockaddr_in a = address("127.0.0.1", 3883);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  return fd;
}

// Holds `links` connections that each send one byte of the cookie a second;
// once a second the links the program closed are opened again. Runs until
// `stop`.
// `held` is the number of links open after each second's round.
void slowloris(int links, const std::atomic<bool>& stop, std::atomic<int>& held, std::atomic<long>& opened) {
  const std::string c = cookie();
  struct Link {
    int fd = -1;
    std::size_t sent = 0;
  };
  std::vector<Link> all(static_cast<std::size_t>(links));
  auto reopen = [&](Link& l) {
    if (l.fd >= 0) closeAbruptly(l.fd);
    l.fd = startConnect();
    l.sent = 0;
    if (l.fd >= 0) ++opened;
  };
  for (Link& l : all) reopen(l);
  auto nextByte = std::chrono::steady_clock::now();
  char buf[4096];
  while (!stop) {
    std::vector<struct pollfd> fds;
    for (const Link& l : all) fds.push_back({l.fd, POLLIN, 0});
    poll(fds.data(), fds.size(), 20);
    for (std::size_t i = 0; i < all.size(); ++i) {
      Link& l = all[i];
      if (l.fd < 0 || (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) == 0) continue;
      const ssize_t n = recv(l.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        closeAbruptly(l.fd);
        l.fd = -1;
      }
    }
    if (std::chrono::steady_clock::now() < nextByte) continue;
    nextByte += std::chrono::seconds(1);
    int open = 0;
    for (Link& l : all) {
      if (l.fd < 0) reopen(l);
      if (l.fd < 0) continue;
      // One byte of the cookie (never its end: these links never finish it).
      if (l.sent + 1 < c.size() && send(l.fd, c.data() + l.sent, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) ++l.sent;
      ++open;
    }
    held = open;
  }
  for (Link& l : all)
    if (l.fd >= 0) closeAbruptly(l.fd);
}

// Holds up to `links` connections from `fromIp` that each send a cookie and
// a description as soon as they are up and then read everything the
// program sends; a link the program closes is opened again at once (every
// 20 ms round). Runs until `stop`. `held`: the links that have the
// program's greeting and are still open, after each round.
void slotHolder(const char* fromIp, int links, const std::atomic<bool>& stop, std::atomic<int>& held,
                std::atomic<long>& opened) {
  const std::string greeting = cookie() + description(-1, 0, "Tracker0");
  struct Link {
    int fd = -1;
    bool greeted = false;  // our greeting sent
    std::size_t got = 0;   // bytes received
  };
  std::vector<Link> all(static_cast<std::size_t>(links));
  char buf[65536];
  while (!stop) {
    for (Link& l : all) {
      if (l.fd >= 0) continue;
      l = Link{};
      l.fd = startConnect(fromIp);
      if (l.fd >= 0) ++opened;
    }
    std::vector<struct pollfd> fds;
    for (const Link& l : all) fds.push_back({l.fd, static_cast<short>(l.greeted ? POLLIN : POLLOUT), 0});
    poll(fds.data(), fds.size(), 20);
    int open = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
      Link& l = all[i];
      if (l.fd < 0) continue;
      bool lost = (fds[i].revents & (POLLERR | POLLHUP)) != 0 && !(fds[i].revents & POLLIN);
      if (!lost && !l.greeted && (fds[i].revents & POLLOUT)) {
        l.greeted = true;
        lost = send(l.fd, greeting.data(), greeting.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
               static_cast<ssize_t>(greeting.size());
      }
      for (int reads = 0; !lost && l.greeted && reads < 8; ++reads) {
        const ssize_t n = recv(l.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
          l.got += static_cast<std::size_t>(n);
          continue;
        }
        lost = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        break;
      }
      if (lost) {
        close(l.fd);
        l.fd = -1;
      } else if (l.got >= 24) {
        ++open;
      }
    }
    held = open;
  }
  for (Link& l : all)
    if (l.fd >= 0) close(l.fd);
}

// Opens connections and closes them again as fast as it can: up to 64
// non-blocking connects in flight, each closed as soon as it is established
// (`completed` counts those) or abandoned after 50 ms (the program's accept
// queue was full and the SYN was dropped; `attempted` counts every connect).
void connectCloseFlood(const std::atomic<bool>& stop, std::atomic<long>& completed, std::atomic<long>& attempted) {
  constexpr std::size_t kInFlight = 64;
  struct Attempt {
    int fd;
    std::chrono::steady_clock::time_point started;
  };
  std::vector<Attempt> flight;
  std::vector<struct pollfd> fds;
  while (!stop) {
    while (flight.size() < kInFlight) {
      const int fd = startConnect();
      if (fd < 0) break;
      ++attempted;
      flight.push_back({fd, std::chrono::steady_clock::now()});
    }
    fds.clear();
    for (const Attempt& a : flight) fds.push_back({a.fd, POLLOUT, 0});
    poll(fds.data(), fds.size(), 1);
    const auto now = std::chrono::steady_clock::now();
    std::vector<Attempt> left;
    for (std::size_t i = 0; i < flight.size(); ++i) {
      if (fds[i].revents & (POLLOUT | POLLERR | POLLHUP)) {
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(flight[i].fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) ++completed;
        close(flight[i].fd);
      } else if (now - flight[i].started > std::chrono::milliseconds(50)) {
        close(flight[i].fd);
      } else {
        left.push_back(flight[i]);
      }
    }
    flight.swap(left);
  }
  for (const Attempt& a : flight) close(a.fd);
}

// Poses `c` received with stamps in [fromUs, toUs), per second (a report
// the tracker repeats with the same stamp counts once).
double reportRate(const RawVrpnClient& c, int64_t fromUs, int64_t toUs) {
  std::set<int64_t> stamps;
  for (const RawVrpnClient::Report& r : c.reports())
    if (r.stampUs >= fromUs && r.stampUs < toUs) stamps.insert(r.stampUs);
  return static_cast<double>(stamps.size()) / (static_cast<double>(toUs - fromUs) / 1e6);
}

class E2eLockout : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(startProgram(program));
    for (int i = 0; i < 4; ++i) {
      RawVrpnClient::Options o;
      o.path = i % 2 ? RawVrpnClient::Path::Lob : RawVrpnClient::Path::Tcp;
      swarm.add(o);
    }
    ASSERT_TRUE(swarm.connectAll(20)) << program.stderrText();
    swarm.run(0.5);
    const int64_t t0 = ClientSwarm::nowUs();
    swarm.run(2.0);
    const int64_t t1 = ClientSwarm::nowUs() - 200000;
    for (std::size_t i = 0; i < kProbes; ++i) baseline.push_back(reportRate(*swarm.clients()[i], t0, t1));
  }

  void TearDown() override {
    if (program.running()) {
      EXPECT_EQ(program.stop(), 0) << program.stderrText().substr(0, 8000);
    }
  }

  // With `attack` running on a thread for `warmSeconds` first: new clients,
  // one after the other (TCP and lob in turn), each until its first report;
  // returns the seconds each waited (-1: none within `patience`). Checks the
  // probes' report rates over the attack against the baseline.
  // `keep`: the newcomers stay; they must then go on receiving for 2 s more
  // as the probes do.
  std::vector<double> newcomersUnder(const std::function<void(const std::atomic<bool>&)>& attack, double warmSeconds,
                                     int newcomers, double patience, const char* label, bool keep = false) {
    std::atomic<bool> stop{false};
    std::thread t([&] { attack(stop); });
    swarm.run(warmSeconds);
    const int64_t from = ClientSwarm::nowUs();
    std::vector<double> waits;
    std::vector<RawVrpnClient*> kept;
    for (int i = 0; i < newcomers; ++i) {
      RawVrpnClient::Options o;
      o.path = i % 2 ? RawVrpnClient::Path::Lob : RawVrpnClient::Path::Tcp;
      RawVrpnClient& c = swarm.add(o);
      const int64_t start = ClientSwarm::nowUs();
      swarm.runUntil([&] { return c.reportCount() > 0; }, patience);
      waits.push_back(c.reports().empty() ? -1.0 : static_cast<double>(c.reports().front().readUs - start) / 1e6);
      if (keep) {
        kept.push_back(&c);
      } else {
        c.close(false);
      }
    }
    const int64_t keptFrom = ClientSwarm::nowUs();
    swarm.run(keep ? 2.0 : 0.5);
    const int64_t to = ClientSwarm::nowUs() - 200000;
    stop = true;
    t.join();
    EXPECT_TRUE(program.running()) << program.stderrText().substr(0, 8000);
    for (std::size_t i = 0; i < kProbes; ++i) {
      const RawVrpnClient& p = *swarm.clients()[i];
      EXPECT_EQ(p.state(), RawVrpnClient::State::Running) << "probe " << i << ": " << p.failure();
      const double ratio = reportRate(p, from, to) / baseline[i];
      std::printf("%s: probe %zu (%s) kept %.1f %% of its report rate (%.1f/s before)\n", label, i,
                  i % 2 ? "lob" : "tcp", 100.0 * ratio, baseline[i]);
      EXPECT_GE(ratio, 0.95) << "probe " << i;
    }
    for (std::size_t i = 0; i < kept.size(); ++i) {
      const RawVrpnClient& c = *kept[i];
      EXPECT_EQ(c.state(), RawVrpnClient::State::Running) << "newcomer " << i << ": " << c.failure();
      const double ratio = reportRate(c, keptFrom, to) / baseline[i % 2];
      std::printf("%s: new %s client %zu kept %.1f %% of the probes' report rate\n", label, i % 2 ? "lob" : "tcp", i,
                  100.0 * ratio);
      EXPECT_GE(ratio, 0.95) << "newcomer " << i;
    }
    for (std::size_t i = 0; i < waits.size(); ++i)
      std::printf("%s: new %s client's first report after %.3f s\n", label, i % 2 ? "lob" : "tcp", waits[i]);
    return waits;
  }

  static constexpr std::size_t kProbes = 4;
  ProgramProcess program;
  ClientSwarm swarm{2};
  std::vector<double> baseline;
};

TEST_F(E2eLockout, SlowlorisLinksDoNotKeepNewClientsOut) {
  std::atomic<int> held{0};
  std::atomic<long> opened{0};
  const std::vector<double> waits =
      newcomersUnder([&](const std::atomic<bool>& stop) { slowloris(300, stop, held, opened); }, 4.0,
                     longMode() ? 20 : 6, 10, "slowloris");
  std::printf("slowloris: %d links held, %ld opened in all\n", held.load(), opened.load());
  EXPECT_GE(held.load(), 250) << "the attack did not hold its links";
  for (double w : waits) {
    EXPECT_GE(w, 0.0) << "a new client got no report at all";
    EXPECT_LE(w, 2.0);
  }
}

TEST_F(E2eLockout, OneAddressHoldingEverySlotDoesNotKeepAnotherAddressOut) {
  // 127.0.0.2 takes the 252 slots the probes leave and keeps trying for
  // more; the newcomers, from 127.0.0.1, stay connected.
  std::atomic<int> held{0};
  std::atomic<long> opened{0};
  const int newcomers = longMode() ? 20 : 6;
  const std::vector<double> waits =
      newcomersUnder([&](const std::atomic<bool>& stop) { slotHolder("127.0.0.2", 300, stop, held, opened); }, 3.0,
                     newcomers, 3, "one address", true);
  std::printf("one address: %d links held at the end, %ld opened in all\n", held.load(), opened.load());
  // 256 slots less the probes' and the newcomers', less a few being retaken.
  EXPECT_GE(held.load(), 256 - static_cast<int>(kProbes) - newcomers - 4) << "the attack did not hold its links";
  for (double w : waits) {
    EXPECT_GE(w, 0.0) << "a new client got no report at all";
    EXPECT_LE(w, 1.0);
  }
}

TEST_F(E2eLockout, ConnectCloseFloodDoesNotKeepNewClientsOut) {
  std::atomic<long> completed{0}, attempted{0};
  int64_t floodStart = 0, floodEnd = 0;
  const std::vector<double> waits = newcomersUnder(
      [&](const std::atomic<bool>& stop) {
        floodStart = ClientSwarm::nowUs();
        std::vector<std::thread> threads;
        for (int i = 0; i < 3; ++i) threads.emplace_back([&] { connectCloseFlood(stop, completed, attempted); });
        for (std::thread& t : threads) t.join();
        floodEnd = ClientSwarm::nowUs();
      },
      3.0, longMode() ? 20 : 6, 10, "flood");
  const double seconds = static_cast<double>(floodEnd - floodStart) / 1e6;
  const double rate = static_cast<double>(completed.load()) / seconds;
  std::printf("flood: %.0f connections a second opened and closed (%ld in all; %.0f attempts a second)\n", rate,
              completed.load(), static_cast<double>(attempted.load()) / seconds);
  for (double w : waits) {
    EXPECT_GE(w, 0.0) << "a new client got no report at all";
    EXPECT_LE(w, 5.0);
  }
  EXPECT_GE(static_cast<double>(attempted.load()) / seconds, 12000.0) << "the flood was too weak to test anything";
  // Fewer get through when the program's accept queue overflows; the SYNs it
  // then drops are new clients' too, now and then.
  EXPECT_GE(rate, 10000.0) << "connections were dropped at the accept queue";
}

}  // namespace
