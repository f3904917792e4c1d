// Our client against our server running as a separate process.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>

#include "ConnectionTestSupport.h"

// Starts a server executable as a child process, connects a client to it and checks streaming, an
// answer to a request, and the loss of the server. The child's standard output goes into a pipe,
// from which the parent reads the port before it connects. The test parameter picks both the path
// and the ending: TCP only with a SIGKILL, or the lob with a Quit message. Handlers tally what the
// client hears in one Counts object.
extern char** environ;

using namespace conntest;

namespace {

class ServerProcess {
 public:
  // Blocks until the child has printed its port or closed its output. A failure shows only as port
  // 0, so check port() before using the object.
  ServerProcess() {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    char* argv[] = {const_cast<char*>(VRPN_CONN_TEST_SERVER), nullptr};
    if (posix_spawn(&d_pid, VRPN_CONN_TEST_SERVER, &fa, nullptr, argv, environ) != 0) d_pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    // The parent's copy of the write end has to go, or the read below would never see end of file
    // if the child died without printing.
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    unsigned p = 0;
    if (d_pid > 0 && f && std::fscanf(f, "port %u", &p) == 1) d_port = static_cast<unsigned short>(p);
    if (f) std::fclose(f);
  }
  // wait() resets d_pid once the child is reaped, so a child already waited for is not signalled
  // again under a pid that may have been reused.
  ~ServerProcess() {
    if (d_pid > 0) {
      kill(d_pid, SIGKILL);
      wait();
    }
  }
  unsigned short port() const { return d_port; }
  // Needs a running child. It stays unreaped until wait() is called, here by the destructor.
  void killHard() { kill(d_pid, SIGKILL); }
  // Exit status, or -1.
  int wait() {
    int status = 0;
    if (d_pid <= 0 || waitpid(d_pid, &status, 0) != d_pid) return -1;
    d_pid = -1;
    // A death by signal gives 128 plus its number, as in shells: SIGKILL (9) gives 137, so 0
    // stands for a normal exit alone.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t d_pid = -1;
  unsigned short d_port = 0;
};

struct Counts {
  std::vector<vrpn_int32> values;
  int pongs = 0, dropped = 0;
};
int onCount(void* ud, vrpn_HANDLERPARAM p) {
  // Checked first because the read below takes four bytes whatever the length says.
  if (p.payload_len != 4) return -1;
  const char* b = p.buffer;
  vrpn_int32 v = 0;
  vrpn_unbuffer(&b, &v);
  static_cast<Counts*>(ud)->values.push_back(v);
  return 0;
}
int onPong(void* ud, vrpn_HANDLERPARAM) {
  ++static_cast<Counts*>(ud)->pongs;
  return 0;
}
int onDropped(void* ud, vrpn_HANDLERPARAM) {
  ++static_cast<Counts*>(ud)->dropped;
  return 0;
}

class AcrossProcesses : public ::testing::TestWithParam<bool> {};

TEST_P(AcrossProcesses, StreamsAnswersAndNoticesAKilledServer) {
  ServerProcess server;
  ASSERT_NE(0, server.port());
  std::string name = std::string("Tracker0@") + (GetParam() ? "tcp://" : "") +
                     "127.0.0.1:" + std::to_string(server.port());
  vrpn_Connection* c = vrpn_get_connection_by_name(name.c_str(), NULL, NULL, NULL, NULL, NULL, true);
  Counts counts;
  vrpn_int32 me = c->register_sender("Tracker0");
  c->register_handler(c->register_message_type("Count"), onCount, &counts);
  c->register_handler(c->register_message_type("Pong"), onPong, &counts);
  c->register_handler(c->register_message_type(vrpn_dropped_connection), onDropped, &counts);
  vrpn_int32 ping = c->register_message_type("Ping");
  vrpn_int32 quit = c->register_message_type("Quit");

  ASSERT_TRUE(pumpUntil({c}, [&] { return counts.values.size() >= 20; }));
  for (std::size_t i = 1; i < counts.values.size(); ++i) {
    EXPECT_LT(counts.values[i - 1], counts.values[i]) << "reports arrive in order";
  }
  timeval t{1, 2};
  c->pack_message(0, t, ping, me, nullptr, vrpn_CONNECTION_RELIABLE);
  ASSERT_TRUE(pumpUntil({c}, [&] { return counts.pongs == 1; }));

  if (GetParam()) {
    // A killed process says no goodbye; the client has to notice the connection closed by the
    // system.
    server.killHard();
    ASSERT_TRUE(pumpUntil({c}, [&] { return counts.dropped == 1; }));
    EXPECT_FALSE(c->connected());
  } else {
    c->pack_message(0, t, quit, me, nullptr, vrpn_CONNECTION_RELIABLE);
    c->mainloop();
    ASSERT_TRUE(pumpUntil({c}, [&] { return counts.dropped == 1; }));
    EXPECT_EQ(0, server.wait()) << "the server exits cleanly when asked";
  }
  c->removeReference();
}

INSTANTIATE_TEST_SUITE_P(Both, AcrossProcesses, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "TcpKilled" : "LobQuit"; });

}  // namespace
