// A standard error that nobody reads never stops the program: with the pipe
// full to the brim, peers that break their links by the hundred (bad
// cookies, resets after the greeting) and send malformed lob datagrams cost
// lines, never the main loop; new clients get the greeting and reports;
// once the pipe is read the waiting lines arrive, the peers' summarised
// once a second; and SIGTERM ends the program within seconds while nobody
// reads again.
#include <signal.h>
#include <sys/wait.h>

#include <sstream>

#include "e2e/E2eSupport.h"

namespace {

using namespace e2e;

// Reads what is there on `fd` into `text` until it holds `until` (true) or
// `seconds` pass.
bool readUntil(int fd, std::string& text, const std::string& until, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (text.find(until) == std::string::npos) {
    const double left = std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0 || !readableWithin(fd, left)) return false;
    char buf[65536];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

// Fills the pipe through `filler` (a non-blocking description of its own)
// until it takes no more, with a byte the program never writes; the bytes
// written.
constexpr char kFill = '\x01';
std::size_t fill(int filler) {
  static const std::string block(4096, kFill);
  std::size_t total = 0;
  for (const std::size_t size : {block.size(), std::size_t{1}}) {
    for (;;) {
      const ssize_t n = write(filler, block.data(), size);
      if (n <= 0) break;
      total += static_cast<std::size_t>(n);
    }
  }
  return total;
}

// The lines of `text` after the last filler byte that hold `what`, and of
// those the ones that summarise (with a count).
struct Lines {
  int all = 0;
  int summaries = 0;
  int events = 0;  // what the lines count: 1 each, N + 1 for ", and N more"
};
Lines linesWith(const std::string& text, const std::string& what) {
  Lines found;
  std::istringstream in(text.substr(text.find_last_of(kFill) + 1));
  for (std::string line; std::getline(in, line);) {
    if (line.find(what) == std::string::npos) continue;
    ++found.all;
    ++found.events;
    if (line.find(" more since the last such line (one such line a second at most)") != std::string::npos) {
      ++found.summaries;
      found.events += std::atoi(line.c_str() + line.rfind(", and ") + 6);
    }
  }
  return found;
}

TEST(E2eStalledStderr, APipeNobodyReadsNeitherStopsTheServiceNorTheEnd) {
  int pipeFds[2];
  ASSERT_EQ(0, pipe2(pipeFds, O_CLOEXEC));
  // A description of the write end of the test's own, non-blocking, to fill
  // the pipe with (the program's standard error stays blocking).
  const int filler = open(("/proc/self/fd/" + std::to_string(pipeFds[1])).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(filler, 0);
  char dir[] = "/tmp/nodvane-e2e-stderr-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  pid_t pid = spawnHeadlessSim(dir, -1, pipeFds[1]);
  ASSERT_GT(pid, 0);
  close(pipeFds[1]);
  const int readEnd = pipeFds[0];
  auto finish = [&] {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    close(filler);
    close(readEnd);
    rmdir(dir);
  };

  std::string text;
  if (!readUntil(readEnd, text, "Tracker started", 40)) {
    ADD_FAILURE() << "the program did not come up:\n" << text;
    return finish();
  }
  // From here on nobody reads, and the pipe is full.
  EXPECT_GT(fill(filler), 0u);

  // Three rounds of 100 links that the program drops, each in full view of
  // it: half greet with a bad cookie (the program closes them), half greet
  // well, wait for the program's descriptions and go with a reset; and 50
  // lob datagrams that do not parse. The waits of a round share 3 s.
  const auto attackAt = std::chrono::steady_clock::now();
  for (int round = 0; round < 3; ++round) {
    std::vector<int> peers;
    for (int i = 0; i < 100; ++i) {
      const int peer = connectTcp();
      if (peer < 0) continue;
      sendAll(peer, i % 2 ? "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n" : cookie() + description(-1, 0, "Tracker0"));
      peers.push_back(peer);
      if (i % 2) sendDatagram("not a connection request");
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (std::size_t i = 0; i < peers.size(); ++i) {
      const double left = std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count();
      if (left > 0) {
        std::string got;
        if (i % 2)
          closedByPeerWithin(peers[i], left);
        else
          readUntil(peers[i], got, "Tracker0", left);  // its descriptions: it read the cookie
      }
      closeAbruptly(peers[i]);
    }
  }

  // New clients still get the greeting and reports.
  ClientSwarm swarm(1);
  addTcpAndLobProbes(swarm);
  EXPECT_TRUE(swarm.connectAll(15)) << "no reports while standard error was full";
  int wstatus = 0;
  ASSERT_EQ(waitpid(pid, &wstatus, WNOHANG), 0) << "the program ended";

  // Read again: the waiting lines arrive, and the peers' lines came one a
  // second at most, the later ones with their count.
  const std::string dropped = "vrpn_Connection: dropped connection from 127.0.0.1:";
  const std::string malformed = "vrpn_Connection: ignoring a malformed connection request from 127.0.0.1";
  const auto readUntilAt = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // (Every bad cookie is counted: 150 at least.)
  while ((linesWith(text, dropped).events < 150 || linesWith(text, malformed).summaries == 0) &&
         std::chrono::steady_clock::now() < readUntilAt) {
    readUntil(readEnd, text, "\x02", 0.1);  // whatever arrives (the program never writes 0x02)
  }
  const std::string after = text.substr(text.find_last_of(kFill) + 1);
  const double attackSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - attackAt).count();
  for (const std::string& what : {dropped, malformed}) {
    const Lines found = linesWith(text, what);
    EXPECT_GE(found.summaries, 1) << what << "\n" << after;
    EXPECT_LE(found.all, 2 + attackSeconds) << "lines a peer causes at will: one a second at most\n" << after;
  }
  // Every bad cookie is counted; a reset, as the program meets it, too.
  // (The last summary line may still be waiting for its second.)
  EXPECT_GE(linesWith(text, dropped).events, 150) << after;
  EXPECT_LE(linesWith(text, dropped).events, 300) << after;
  EXPECT_LE(linesWith(text, malformed).events, 150) << after;
  EXPECT_EQ(after.find("diagnostics:"), std::string::npos) << "no line was lost: " << after;

  // Nobody reads again, and the pipe is full: SIGTERM still ends the
  // program in order, within its second of flushing and the teardown.
  fill(filler);
  const auto stopAt = std::chrono::steady_clock::now();
  kill(pid, SIGTERM);
  pid_t ended = 0;
  while ((ended = waitpid(pid, &wstatus, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() - stopAt < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopAt).count();
  if (ended == pid) {
    pid = -1;
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << "status " << wstatus;
    EXPECT_LT(seconds, 5.0);
  } else {
    ADD_FAILURE() << "SIGTERM did not end the program within 10 s";
  }
  finish();
}

}  // namespace
