// nodvane-print against our own server on 127.0.0.1 (ephemeral port), a
// closed port and a host name that cannot be resolved. The test process
// serves the devices and turns the server's loop while the program runs;
// every wait is bounded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/NodvaneVersion.h"
#include "vrpn_Analog.h"
#include "vrpn_Analog_Output.h"
#include "vrpn_Connection.h"
#include "vrpn_Tracker.h"

// Runs the nodvane-print binary as a child process and checks its exit status, stdout, stderr and
// CSV file. runPrint() spawns the program, collects both streams and calls a ServerTurn on every
// pass, so the test process acts as server and observer on one thread. A ServerTurn gets the
// output so far and can react to it, which lets a test open or close a server at a chosen moment.
// The exit statuses expected here are 0 for success, 1 when no report arrived, 2 for bad arguments
// or an unresolvable host and 3 for a CSV file that cannot be written.
extern char** environ;

namespace {

struct PrintRun {
  int status = -1;  // exit code, or -1 when killed at the deadline
  std::string out, err;
};

// What the program has written so far.
typedef std::function<void(const PrintRun& sofar)> ServerTurn;

// Starts the program and turns `serverTurn` until it exits (at most 30 s).
PrintRun runPrint(const std::vector<std::string>& args, const ServerTurn& serverTurn) {
  int outPipe[2], errPipe[2];
  PrintRun r;
  // A failed pipe or spawn returns the untouched result: status -1 and empty output. A test that
  // expects a real exit code then fails on its status check.
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  posix_spawn_file_actions_addclose(&fa, outPipe[0]);
  posix_spawn_file_actions_addclose(&fa, errPipe[0]);
  // The strings are not copied: argv points into args, which must outlive the spawn call. The null
  // pointer pushed last marks the end of the list for posix_spawn.
  std::vector<char*> argv{const_cast<char*>(NODVANE_PRINT_BIN)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, NODVANE_PRINT_BIN, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent drops its copies of the write ends, so the child is left as the writer of both
  // pipes.
  close(outPipe[1]);
  close(errPipe[1]);
  if (spawned != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    return r;
  }
  // On an empty pipe a non-blocking read returns -1 instead of waiting, which ends the loop in
  // drain. Blocking reads would stall this thread, and the server loop the program depends on
  // would stop turning.
  fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
  fcntl(errPipe[0], F_SETFL, O_NONBLOCK);
  auto drain = [](int fd, std::string& into) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) into.append(buf, static_cast<size_t>(n));
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  bool exited = false;
  while (!exited) {
    // The turn runs before the drains, so it sees the output gathered up to the previous pass.
    // Emptying both pipes on every pass also keeps the program from blocking on a full pipe.
    serverTurn(r);
    drain(outPipe[0], r.out);
    drain(errPipe[0], r.err);
    // With WNOHANG, waitpid returns 0 while the child still runs and the pid once it has ended and
    // been reaped.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
    } else if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // This wait may block, because SIGKILL cannot be ignored; it reaps the child. `exited` stays
      // false, so the status becomes -1 whatever waitpid stored.
      waitpid(pid, &status, 0);
      break;
    } else {
      usleep(1000);
    }
  }
  // The program may write its last lines after the drains of the final pass and then exit before
  // waitpid. Those bytes are still in the pipes and are picked up here.
  drain(outPipe[0], r.out);
  drain(errPipe[0], r.err);
  close(outPipe[0]);
  close(errPipe[0]);
  // Death by a signal also gives -1, since WEXITSTATUS has a meaning only when WIFEXITED holds.
  r.status = exited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

void nothing(const PrintRun&) {}

// A final newline adds no empty element: "a\nb\n" and "a\nb" both give two lines, and empty text
// gives none.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

// Empty fields are kept and the last field is pushed even when empty, so "a,,b" gives three fields
// and "" gives one. Callers can therefore read element 0 without a size check.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  out.push_back(cur);
  return out;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
  // twice in "aaa".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A port on 127.0.0.1 that nothing listens on: one our server just gave up.
std::string closedPort() {
  // Port 0 lets the system pick a free port. Dropping the only reference destroys the connection
  // and with it the listening socket.
  vrpn_Connection* c = vrpn_create_server_connection("127.0.0.1:0");
  const std::string port = std::to_string(vrpn_server_listen_port(c));
  c->removeReference();
  return port;
}

// Our own lines about the link, and never the remotes' generic warning.
void expectNoGenericWarning(const PrintRun& r) {
  EXPECT_EQ(r.err.find("No response from server"), std::string::npos) << r.err;
}

class PrintProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    server = vrpn_create_server_connection("127.0.0.1:0");
    ASSERT_TRUE(server->doing_okay());
    port = std::to_string(vrpn_server_listen_port(server));
  }
  // The devices are locals of the test bodies, so they are destroyed before the fixture gives up
  // its reference to the connection they use.
  void TearDown() override { server->removeReference(); }
  vrpn_Connection* server = nullptr;
  std::string port;
};

}  // namespace

TEST_F(PrintProgram, PrintsRecordsAndSendsAnOutputRequestOverTheLobPath) {
  vrpn_Tracker_Server tracker("Tracker0", server);
  vrpn_Analog_Server analog("WiiMote0", server, 96);
  vrpn_Analog_Output_Server outputs("WiiMote0", server, 2);
  char csvName[] = "/tmp/nodvane-print-csv-XXXXXX";
  const int fd = mkstemp(csvName);
  ASSERT_GE(fd, 0);
  close(fd);

  // The turn number n goes into both the stamp and the payload of each report, so any report can
  // be checked alone, however many turns were missed before the program connected. For n = 7 the
  // tracker sends second 100007 with x = 3.5, and the analog sends second 200007 with 7 in channel
  // 4.
  int n = 0;
  auto serverTurn = [&](const PrintRun&) {
    ++n;
    const vrpn_float64 p[3] = {n * 0.5, -0.25, 1.0}, q[4] = {0, 0, 0.6, 0.8};
    tracker.report_pose(0, {100000 + n, 7}, p, q);
    analog.channels()[0] = 0.875;
    analog.channels()[4] = n;
    analog.channels()[10] = -1;
    analog.report(vrpn_CONNECTION_LOW_LATENCY, {200000 + n, 9});
    tracker.mainloop();
    analog.mainloop();
    outputs.mainloop();
    server->mainloop();
  };
  const PrintRun r = runPrint({"Tracker0@127.0.0.1:" + port, "WiiMote0@127.0.0.1:" + port, "-n", "6", "--csv", csvName,
                               "-o", "1", "4"},
                              serverTurn);
  ASSERT_EQ(r.status, 0) << r.err;

  const std::vector<std::string> out = lines(r.out);
  ASSERT_EQ(out.size(), 6u) << r.out;
  int trackers = 0, analogs = 0;
  for (const std::string& l : out) {
    const std::vector<std::string> f = split(l, ' ');
    if (f[0] == "tracker") {
      ++trackers;
      ASSERT_EQ(f.size(), 6u) << l;
      EXPECT_EQ(f[1], "Tracker0");
      // The stamp and the pose of one report belong together.
      const long sec = std::stol(f[2].substr(2));
      // The 7 microseconds of the report must be padded to six digits. The seconds were read by
      // skipping a two-character prefix; stol stops at the dot.
      EXPECT_EQ(f[2].substr(f[2].size() - 7), ".000007");
      EXPECT_EQ(f[3], "sensor=0");
      // Exact comparison of doubles works because multiples of 0.5 have an exact binary form.
      // Second 100007 must come with x = 3.5.
      EXPECT_EQ(std::stod(split(f[4].substr(4), ',')[0]), (sec - 100000) * 0.5) << l;
      EXPECT_EQ(f[5], "quat=0,0,0.6,0.8");
    } else {
      ++analogs;
      ASSERT_EQ(f[0], "analog") << l;
      ASSERT_EQ(f.size(), 5u) << l;
      EXPECT_EQ(f[1], "WiiMote0");
      EXPECT_EQ(f[3], "n=96");
      const std::vector<std::string> ch = split(f[4].substr(3), ',');
      ASSERT_EQ(ch.size(), 96u);
      EXPECT_EQ(ch[0], "0.875");
      EXPECT_EQ(ch[10], "-1");
      EXPECT_EQ(std::stol(ch[4]), std::stol(f[2].substr(2)) - 200000);
    }
  }
  EXPECT_GT(trackers, 0);
  EXPECT_GT(analogs, 0);
  // The request crossed the connection while serverTurn was running, so the value is already in
  // the server device once the program has exited.
  EXPECT_EQ(outputs.o_channels()[1], 4.0);
  EXPECT_NE(r.err.find("asked WiiMote0 to set output channel 1 to 4"), std::string::npos) << r.err;

  std::ifstream csv(csvName);
  std::stringstream all;
  all << csv.rdbuf();
  std::remove(csvName);
  const std::vector<std::string> rec = lines(all.str());
  // Three fixed header lines, then at least the column line and one row.
  ASSERT_GE(rec.size(), 5u) << all.str();
  EXPECT_EQ(rec[0], "# nodvane wiimote recording v1");
  EXPECT_EQ(rec[1], "# columns: t_sec,t_usec,n,c0,c1,...,c15[,c16...]");
  EXPECT_EQ(rec[2], "# optional events: #event t_sec,t_usec,<name>[,value]");
  int rows = 0;
  bool connected = false, sensitivity = false, columns = false;
  for (size_t i = 3; i < rec.size(); ++i) {
    const std::string& l = rec[i];
    if (l.rfind("#event ", 0) == 0) {
      connected |= l.find(",connected") != std::string::npos;
      // 14 is the length of ",sensitivity,4". The size test comes first so that the subtraction
      // cannot wrap around on a shorter line.
      sensitivity |= l.size() > 14 && l.substr(l.size() - 14) == ",sensitivity,4";
      continue;
    }
    if (l.rfind("t_sec,", 0) == 0) {
      EXPECT_EQ(rows, 0) << "column line comes before the rows";
      // 99 columns are t_sec, t_usec and n, followed by the 96 channels.
      EXPECT_EQ(split(l, ',').size(), 99u);
      columns = true;
      continue;
    }
    const std::vector<std::string> f = split(l, ',');
    ASSERT_EQ(f.size(), 99u) << l;
    EXPECT_EQ(f[1], "9");
    EXPECT_EQ(f[2], "96");
    // Channel 4 sits after the three leading columns, at index 7. A row with t_sec 200007 must
    // hold 7 there.
    EXPECT_EQ(std::stol(f[3 + 4]), std::stol(f[0]) - 200000);
    ++rows;
  }
  EXPECT_EQ(rows, analogs);  // every printed analog report is recorded
  EXPECT_TRUE(columns);
  EXPECT_TRUE(connected);
  EXPECT_TRUE(sensitivity);
}

TEST_F(PrintProgram, TimeLimitWithNothingArrivingExitsNonZero) {
  // The server accepts the connection, but no device is created on it, so the time limit is what
  // ends the run.
  const PrintRun r = runPrint({"Tracker0@tcp://127.0.0.1:" + port, "-t", "0.5"},
                              [&](const PrintRun&) { server->mainloop(); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("no reports received"), std::string::npos) << r.err;
}

TEST_F(PrintProgram, HelpAndUsageErrors) {
  PrintRun r = runPrint({"--help"}, nothing);
  EXPECT_EQ(r.status, 0);
  for (const char* word : {"DEVICE@HOST", "--count", "--time", "--csv", "--output",
                           "gives up when no report has "
                           "arrived for 10\nseconds",
                           "Exit status"}) {
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  }
  // A usage error is one line naming the fault, never the whole help.
  const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
      {{}, "name at least one DEVICE@HOST"},
      {{"--frobnicate", "Tracker0@localhost"}, "unknown option \"--frobnicate\""},
      {{"-n", "0", "Tracker0@localhost"}, "-n \"0\": use a whole number of reports, 1 or more"},
      {{"Tracker0@localhost", "-t"}, "-t needs a value (-t SECONDS)"},
      {{"Tracker0"}, "\"Tracker0\" is not of the form DEVICE@HOST"},
      {{"-o", "1", "Tracker0@localhost"}, "-o \"1\" \"Tracker0@localhost\": use a number as the VALUE, e.g. 4"},
      {{"--", "--version"}, "\"--version\" is not of the form DEVICE@HOST"},
  };
  // Comparing the whole of stderr pins the wording, and the empty stdout shows that the help text
  // was not printed there either. The "--" case checks that what follows it is taken as a device
  // even when it looks like an option.
  for (const auto& c : bad) {
    r = runPrint(c.first, nothing);
    EXPECT_EQ(r.status, 2) << c.second;
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
    // nodvane's form: the program, the fault, the pointer to --help.
    EXPECT_EQ(r.err, "nodvane-print: " + c.second + "; see nodvane-print --help\n");
  }
  r = runPrint({"Tracker0@localhost", "--csv", "/nonexistent-dir/x.csv"}, nothing);
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("cannot write \"/nonexistent-dir/x.csv\""), std::string::npos) << r.err;
}

// As nodvane --version: the program and its version, then the VRPN layer.
TEST_F(PrintProgram, VersionNamesTheProgramAndItsVrpnLayer) {
  const PrintRun r = runPrint({"--version"}, nothing);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "nodvane-print " NODVANE_VERSION "\nVRPN layer: " + std::string(vrpn_version_string()) +
                       ", cookie \"" + vrpn_MAGIC + "\"\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(PrintProgram, AHostThatCannotBeResolvedIsOneLineAndExitStatusTwo) {
  // The top-level domain .invalid is reserved and never resolves. In the third case the first
  // device is reachable, yet one bad host among the arguments still ends the run with status 2.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"Tracker0@no-such-host.invalid"},
           {"Tracker0@tcp://no-such-host.invalid:3883", "-t", "20"},
           {"Tracker0@127.0.0.1:" + port, "WiiMote0@x-vrpn://no-such-host.invalid"}}) {
    const PrintRun r = runPrint(args, [&](const PrintRun&) { server->mainloop(); });
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("nodvane-print: cannot resolve the host \"no-such-host.invalid\" of ", 0), 0u) << r.err;
  }
}

TEST(PrintProgramClosedPort, IsSaidOnceAndRetriedUntilTheTimeLimit) {
  const std::string closed = closedPort();
  const PrintRun r = runPrint({"Tracker0@127.0.0.1:" + closed, "-t", "4.5"}, nothing);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The text counted runs from the program name to the newline, so a repeat of this message on a
  // later retry would make the count 2.
  EXPECT_EQ(count(r.err, "nodvane-print: no VRPN server answers at 127.0.0.1:" + closed +
                             " (nothing listens on that port, or the host cannot be reached); still trying\n"),
            1u)
      << r.err;
  EXPECT_NE(r.err.find("nodvane-print: no reports received"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("serves no device"), std::string::npos) << r.err;
  expectNoGenericWarning(r);
}

// No server, then a server, then none, then one again: one line for each
// change, and the reports of both links arrive.
TEST(PrintProgramClosedPort, EachChangeOfTheLinkIsOneLine) {
  const std::string p = closedPort();
  const std::string location = "tcp://127.0.0.1:" + p;
  vrpn_Connection* server = nullptr;
  std::unique_ptr<vrpn_Tracker_Server> tracker;
  // Phases: 0 waits for the "no server" line, 1 for a client, 2 for two printed reports, 3 for the
  // "lost" line, 4 for the client's return, and 5 is the end. Each step waits for evidence from
  // the program or the link instead of a fixed delay.
  int phase = 0;
  int stamp = 0;
  auto open = [&]() {
    server = vrpn_create_server_connection(("127.0.0.1:" + p).c_str());
    tracker.reset(new vrpn_Tracker_Server("Tracker0", server));
  };
  auto close = [&]() {
    // The tracker uses the connection, so it goes first. Setting server to null makes a second
    // call do nothing, which matters because close() runs again after the program has ended, in
    // whatever phase that was.
    tracker.reset();
    if (server != nullptr) server->removeReference();
    server = nullptr;
  };
  auto reportTwice = [&]() {
    const vrpn_float64 pos[3] = {0, 0, 1}, quat[4] = {0, 0, 0, 1};
    // stamp is not reset between the links, so the four reports carry seconds 1001 to 1004.
    for (int i = 0; i < 2; ++i) tracker->report_pose(0, {1000 + ++stamp, 0}, pos, quat);
  };
  auto serverTurn = [&](const PrintRun& sofar) {
    if (server != nullptr) {
      tracker->mainloop();
      server->mainloop();
    }
    switch (phase) {
      case 0:  // nothing listens until the program has said so
        if (sofar.err.find("no VRPN server answers at " + location) != std::string::npos) {
          open();
          phase = 1;
        }
        break;
      case 1:
      case 4:
        // Both links share this step: ++phase leads from 1 to 2 or from 4 to 5. Reports wait for a
        // connected client, since one sent earlier would reach nobody, and the extra mainloop()
        // sends them at once.
        if (server->connected()) {
          reportTwice();
          server->mainloop();
          ++phase;
        }
        break;
      case 2:
        // Closing only after both lines are printed ensures that no report of the first link is
        // lost. With -n 4, the program can then finish only after two more from the second link.
        if (lines(sofar.out).size() == 2) {
          close();
          phase = 3;
        }
        break;
      case 3:
        if (sofar.err.find("lost the connection to " + location) != std::string::npos) {
          open();
          phase = 4;
        }
        break;
      default: break;
    }
  };
  const PrintRun r = runPrint({"Tracker0@" + location, "-n", "4"}, serverTurn);
  close();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(phase, 5) << r.err;
  EXPECT_EQ(lines(r.out).size(), 4u) << r.out;

  // Only lines with the program's own prefix are compared, so other text on stderr does not
  // disturb the exact sequence.
  std::vector<std::string> ours;
  for (const std::string& l : lines(r.err)) {
    if (l.rfind("nodvane-print: ", 0) == 0) ours.push_back(l);
  }
  EXPECT_EQ(ours, (std::vector<std::string>{
                      "nodvane-print: no VRPN server answers at " + location +
                          " (nothing listens on that port, or the host cannot be reached); still trying",
                      "nodvane-print: connected to " + location,
                      "nodvane-print: lost the connection to " + location + "; still trying",
                      "nodvane-print: connected to " + location,
                  }))
      << r.err;
  expectNoGenericWarning(r);
}

TEST_F(PrintProgram, AServerWithoutTheDeviceSaysSoAndListsTheDevicesItServes) {
  vrpn_Tracker_Server tracker("Tracker0", server);
  vrpn_Analog_Server analog("WiiMote0", server, 4);
  int n = 0;
  auto serverTurn = [&](const PrintRun&) {
    // One report per hundred turns is enough: runPrint sleeps at least 1 ms between turns, so
    // reports are at least 0.1 s apart, well within the 8 s limit.
    if (++n % 100 == 0) {
      const vrpn_float64 p[3] = {0, 0, 1}, q[4] = {0, 0, 0, 1};
      tracker.report_pose(0, {n, 0}, p, q);
    }
    tracker.mainloop();
    analog.mainloop();
    server->mainloop();
  };
  const PrintRun r = runPrint({"Head0@127.0.0.1:" + port, "Tracker0@127.0.0.1:" + port, "-t", "8", "-q"}, serverTurn);
  EXPECT_EQ(r.status, 0) << r.err;  // Tracker0's reports arrived
  EXPECT_EQ(count(r.err, "serves no device"), 1u) << r.err;
  // The newline put in front of stderr lets the pattern demand a line start even for the first
  // line.
  EXPECT_EQ(count("\n" + r.err, "\nnodvane-print: the server at 127.0.0.1:" + port +
                                    " answers but serves no device named \"Head0\"; it serves: Tracker0, WiiMote0\n"),
            1u)
      << r.err;
  // The list of served devices names Tracker0 without quotes, so searching for the quoted name
  // finds only a complaint about it.
  EXPECT_EQ(r.err.find("\"Tracker0\""), std::string::npos) << "Tracker0 answers: " << r.err;
  expectNoGenericWarning(r);
}

// A device that is served but sends nothing is not called missing; -n
// without -t gives up after its documented wait.
TEST_F(PrintProgram, ACountWithoutATimeLimitGivesUpWhenNothingArrives) {
  vrpn_Tracker_Server tracker("Tracker0", server);
  // The tracker's mainloop() runs but report_pose() is never called, so the device exists without
  // sending a pose. The expected 10 s wait fits within runPrint's 30 s deadline.
  const PrintRun r = runPrint({"Tracker0@127.0.0.1:" + port, "-n", "5"}, [&](const PrintRun&) {
    tracker.mainloop();
    server->mainloop();
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(
      count(r.err, "nodvane-print: no report for 10 s: gave up after 0 of 5 (-t SECONDS sets how long to wait)\n"), 1u)
      << r.err;
  EXPECT_EQ(r.err.find("\"Tracker0\""), std::string::npos) << "a served device is never called missing: " << r.err;
  expectNoGenericWarning(r);
}
