// Signals cannot end the program by accident: with its standard error read
// by a reader that goes away after two lines (`nodvane 2>&1 | head -2`), it
// keeps starting and serving although its later lines (and those a peer
// provokes with a bad cookie) are lost; SIGHUP ends it as SIGTERM does,
// with the orderly teardown and status 0.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>

#include "e2e/E2eSupport.h"

namespace {

using namespace e2e;

// Exit status as ProgramProcess::stop reports it: 0..255, or 128 + signal.
int statusOf(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

// Waits (bounded) for `pid` to end; its status, or -1 (then it was killed).
int waitForExit(pid_t pid, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    int wstatus = 0;
    if (waitpid(pid, &wstatus, WNOHANG) == pid) return statusOf(wstatus);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

TEST(E2eSignals, StandardErrorWhoseReaderWentAwayIsNoReasonToEnd) {
  int pipeFds[2];
  ASSERT_EQ(0, pipe2(pipeFds, O_CLOEXEC));
  char dir[] = "/tmp/nodvane-e2e-sigpipe-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const pid_t pid = spawnHeadlessSim(dir, pipeFds[1], pipeFds[1]);
  ASSERT_GT(pid, 0);
  close(pipeFds[1]);

  // `head -2`: two lines, then the reader is gone.
  std::string got;
  char c;
  while (std::count(got.begin(), got.end(), '\n') < 2 && readableWithin(pipeFds[0], 10) && read(pipeFds[0], &c, 1) == 1)
    got += c;
  close(pipeFds[0]);
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 2) << got;

  // Still starting up, then serving; a bad cookie makes it write a line.
  for (int i = 0; i < 300; ++i) {
    const int probe = connectTcp();
    if (probe >= 0) {
      close(probe);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ClientSwarm swarm(1);
  swarm.add(RawVrpnClient::Options{});
  const bool served = swarm.connectAll(30);
  const int bad = connectTcp();
  if (bad >= 0) {
    sendAll(bad, "GET / HTTP/1.0\r\n\r\n" + std::string(8, ' '));
    closedByPeerWithin(bad, 3.0);
    close(bad);
  }
  swarm.run(1.0);
  int wstatus = 0;
  const bool alive = waitpid(pid, &wstatus, WNOHANG) == 0;
  EXPECT_TRUE(alive) << "the program ended with status " << statusOf(wstatus);
  EXPECT_TRUE(served) << "no reports from the program";
  if (alive) {
    kill(pid, SIGTERM);
    EXPECT_EQ(waitForExit(pid, 15), 0);
  }
  rmdir(dir);
}

TEST(E2eSignals, SighupEndsTheProgramInOrder) {
  ProgramProcess program;
  ASSERT_TRUE(startProgram(program));
  ClientSwarm swarm(1);
  swarm.add(RawVrpnClient::Options{});
  ASSERT_TRUE(swarm.connectAll(20)) << program.stderrText();
  EXPECT_EQ(program.stop(15, SIGHUP), 0) << program.stderrText();
  EXPECT_EQ(program.count("SIGHUP received: ending the program"), 1) << program.stderrText();
}

}  // namespace
