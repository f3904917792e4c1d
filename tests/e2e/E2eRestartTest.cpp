// Stopping and starting the program while VRPN clients (our own
// vrpn_Tracker_Remote, over lob and over TCP) stay up: the program binds its
// port again at once and the clients reconnect by themselves, as VRPN
// clients do.
#include <chrono>

#include "e2e/E2eSupport.h"
#include "vrpn_Tracker.h"
#include "vrpn_Tracker_Remote.h"

namespace {

using namespace e2e;

void VRPN_CALLBACK countReport(void* userdata, const vrpn_TRACKERCB) { ++*static_cast<int*>(userdata); }

// Runs the remotes' main loops until each has `more` reports beyond its
// count at the start; false on timeout.
bool pumpUntilEachGets(vrpn_Tracker_Remote& a, int& na, vrpn_Tracker_Remote& b, int& nb, int more, double seconds) {
  const int a0 = na, b0 = nb;
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    a.mainloop();
    b.mainloop();
    if (na - a0 >= more && nb - b0 >= more) return true;
    vrpn_SleepMsecs(1);
  }
  return false;
}

TEST(E2eRestart, ClientsReconnectAfterTheProgramIsStoppedAndStartedAgain) {
  ProgramProcess program;
  ASSERT_TRUE(startProgram(program));
  int lobReports = 0, tcpReports = 0;
  vrpn_Tracker_Remote lob("Tracker0@127.0.0.1:3883");
  vrpn_Tracker_Remote tcp("Tracker0@tcp://127.0.0.1:3883");
  lob.register_change_handler(&lobReports, countReport);
  tcp.register_change_handler(&tcpReports, countReport);
  ASSERT_TRUE(pumpUntilEachGets(lob, lobReports, tcp, tcpReports, 20, 15)) << program.stderrText();

  for (int round = 0; round < (longMode() ? 10 : 2); ++round) {
    SCOPED_TRACE("restart " + std::to_string(round + 1));
    // Keep the clients' links busy up to the stop.
    pumpUntilEachGets(lob, lobReports, tcp, tcpReports, 10, 5);
    ASSERT_EQ(program.stop(), 0) << program.stderrText().substr(0, 4000);
    // The clients notice the loss while the program is away.
    pumpUntilEachGets(lob, lobReports, tcp, tcpReports, 1, 0.5);
    // At once: the port must be free again although the program's closed
    // links sit in TIME_WAIT on it.
    ASSERT_TRUE(startProgram(program, {}, false));
    // Clients retry every ~2 s (lob: re-lob; TCP: reconnect).
    EXPECT_TRUE(pumpUntilEachGets(lob, lobReports, tcp, tcpReports, 20, 15))
        << "lob " << lobReports << ", tcp " << tcpReports << "\n"
        << program.stderrText();
  }
  EXPECT_EQ(program.stop(), 0) << program.stderrText().substr(0, 4000);
}

}  // namespace
