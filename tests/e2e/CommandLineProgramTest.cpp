// The real program's command line and its failure policy without windows:
// --help, --version, usage errors (exit status 2, nothing started, the port
// left free; among them the values of --smooth and --opentrack, and
// arguments too long or odd to quote whole), --opentrack on port 3883 when
// --port moves the server, a failed stage ending the program with exit
// status 1, --retry, --port and --config serving what they name, and --cpu
// keeping every thread on its CPU.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "base/CpuPinning.h"
#include "base/NodvaneVersion.h"
#include "tests/e2e/ProgramRunner.h"
#include "tests/gui/GuiTestSupport.h"

namespace {

const double startSeconds = 60;

// A TCP listener on all interfaces (port 0: the system picks one), which
// keeps any server from that port while it lives. Connections of earlier
// tests left in TIME_WAIT on the port do not keep it from binding; a
// listener does.
struct HeldPort {
  explicit HeldPort(int wanted = 0) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(wanted));
    socklen_t size = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
      release();
      return;
    }
    port = ntohs(a.sin_port);
  }
  ~HeldPort() { release(); }
  void release() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  int fd = -1;
  int port = 0;
};

// Whether a server could take `port` now (TCP and UDP, all interfaces).
bool portIsFree(int port) {
  for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) close(fd);
    if (!ok) return false;
  }
  return true;
}

int countOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

const std::map<std::string, std::string> noDisplay = {{"DISPLAY", ""}, {"NODVANE_HEADLESS", ""}};

std::map<std::string, std::string> with(std::map<std::string, std::string> env,
                                        const std::map<std::string, std::string>& more) {
  for (const auto& kv : more) env[kv.first] = kv.second;
  return env;
}

// A program still running ends with exit status 0 on `signalNumber`.
void expectEndsCleanlyOn(ProgramRunner& program, int signalNumber) {
  ASSERT_FALSE(program.waitForExit(0)) << "ended before the signal: " << program.errors();
  program.signal(signalNumber);
  ASSERT_TRUE(program.waitForExit(30));
  EXPECT_EQ(program.exitStatus(), 0) << program.errors();
}

TEST(CommandLineProgram, HelpAndVersionPrintAndExit0) {
  TempDir dir;
  for (const char* option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    ProgramRunner nodvane(builtProgram("gui/nodvane"), {option}, dir.path, noDisplay);
    ASSERT_TRUE(nodvane.waitForExit(30));
    EXPECT_EQ(nodvane.exitStatus(), 0);
    EXPECT_EQ(nodvane.output().rfind("Usage: nodvane [--headless] [--wiimote cwiid|sim|replay:FILE]", 0), 0u)
        << nodvane.output();
    EXPECT_NE(nodvane.output().find("NODVANE_WIIMOTE"), std::string::npos);
    // Run from the build tree: the source tree's README.
    EXPECT_NE(nodvane.output().find("README (" + std::string(NODVANE_SOURCE_DIR) + "/README.md)"), std::string::npos)
        << nodvane.output();
    EXPECT_EQ(nodvane.errors(), "");
  }
  ProgramRunner nodvane(builtProgram("gui/nodvane"), {"--version"}, dir.path, noDisplay);
  ASSERT_TRUE(nodvane.waitForExit(30));
  EXPECT_EQ(nodvane.exitStatus(), 0);
  const std::string out = nodvane.output();
  EXPECT_EQ(out.rfind("nodvane " NODVANE_VERSION "\nVRPN layer: 07.29 ", 0), 0u) << out;
  EXPECT_NE(out.find("cookie \"vrpn: ver. 07.29\"\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\ncwiid: version "), std::string::npos) << out;
  EXPECT_NE(out.find("\nFLTK: version 1.3."), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4) << out;
  EXPECT_EQ(nodvane.errors(), "");
}

TEST(CommandLineProgram, AUsageErrorIsOneLineAndExitStatus2WithNothingStarted) {
  TempDir dir;
  const auto ownServer = [](const std::string& quoted, int port) {
    return "nodvane: --opentrack: " + quoted + " is this program's own VRPN server (port " + std::to_string(port) +
           " on this computer): give opentrack's port, e.g. 4242; see nodvane --help\n";
  };
  struct Case {
    std::vector<std::string> arguments;
    std::string line;
  };
  const std::string fifo = dir.path + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const Case cases[] = {
      {{"foo"}, "nodvane: unexpected argument \"foo\" (nodvane takes options only); see nodvane --help\n"},
      {{"--headless", "--bogus"}, "nodvane: unknown option \"--bogus\"; see nodvane --help\n"},
      // After "--" an option is an operand, which nodvane does not take.
      {{"--headless", "--", "--port", "4000"},
       "nodvane: unexpected argument \"--port\" (nodvane takes options only); see nodvane --help\n"},
      {{"--headless", "--port", "70000"},
       "nodvane: --port \"70000\": use a port number from 1 to 65535; see nodvane --help\n"},
      {{"--headless", "--wiimote", "bogus"},
       "nodvane: --wiimote \"bogus\": use cwiid, sim or replay:FILE; see nodvane --help\n"},
      {{"--headless", "--retry"}, "nodvane: --retry needs a value (--retry SECONDS); see nodvane --help\n"},
      // Values that the smoothing and the opentrack output refuse.
      {{"--headless", "--smooth", "0.3"},
       "nodvane: --smooth: \"0.3\" is not MIN_CUTOFF,BETA: give two numbers separated by a comma, e.g. "
       "0.3,80; see nodvane --help\n"},
      {{"--headless", "--smooth=0,80"},
       "nodvane: --smooth: \"0,80\": MIN_CUTOFF must be above 0 (Hz) and BETA 0 or more, e.g. 0.3,80; "
       "see nodvane --help\n"},
      {{"--headless", "--opentrack", "127.0.0.1:0"},
       "nodvane: --opentrack: \"127.0.0.1:0\": the port must be a number from 1 to 65535; give [HOST:]PORT, "
       "e.g. 4242 or 192.168.1.20:4242 ([::1]:4242 for IPv6); see nodvane --help\n"},
      {{"--headless", "--smooth", "--opentrack", "::1:4242"},
       "nodvane: --opentrack: \"::1:4242\": an IPv6 address goes in brackets, e.g. [::1]:4242; "
       "see nodvane --help\n"},
      {{"--headless", "--smooth", "0.3\n,80"},
       "nodvane: --smooth: \"0.3\\n,80\" is not MIN_CUTOFF,BETA: give two numbers separated by a comma, e.g. "
       "0.3,80; see nodvane --help\n"},
      // No broadcast or multicast, and not this server's own port here,
      // whichever of --opentrack and --port comes first.
      {{"--headless", "--opentrack", "255.255.255.255:4242"},
       "nodvane: --opentrack: \"255.255.255.255:4242\" is a broadcast address: give the address of the computer "
       "that runs opentrack, e.g. 192.168.1.20:4242; see nodvane --help\n"},
      {{"--headless", "--opentrack", "[ff02::1]:4242"},
       "nodvane: --opentrack: \"[ff02::1]:4242\" is a multicast address: give the address of the computer "
       "that runs opentrack, e.g. 192.168.1.20:4242; see nodvane --help\n"},
      {{"--headless", "--opentrack", "3883"}, ownServer("\"3883\" (127.0.0.1:3883)", 3883)},
      {{"--headless", "--opentrack", "3883", "--port", "3883"}, ownServer("\"3883\" (127.0.0.1:3883)", 3883)},
      {{"--headless", "--port", "3883", "--opentrack", "localhost:3883"},
       ownServer("\"localhost:3883\" (127.0.0.1:3883)", 3883)},
      {{"--headless", "--opentrack", "[::1]:4000", "--port", "4000"}, ownServer("\"[::1]:4000\"", 4000)},
      {{"--headless", "--port", "4000", "--opentrack", "127.0.0.1:4000"}, ownServer("\"127.0.0.1:4000\"", 4000)},
      // A point model the program cannot wear, and a degenerate one.
      {{"--headless", "--model", "cap:70,40"},
       "nodvane: --model: cap: expected three numbers X,Y,Z in millimetres, e.g. cap:70,40,100; see nodvane "
       "--help\n"},
      {{"--headless", "--model=points:0,0,0;100,0,0;200,0,5"},
       "nodvane: --model: the points lie on one straight line (within 10 mm): their image cannot show every turn "
       "of the head; see nodvane --help\n"},
      // The pose log: a regular file, opened before anything starts; a FIFO
      // with no reader does not hold the program up.
      {{"--headless", "--pose-log", "/"},
       "nodvane: --pose-log: cannot open \"/\" (Is a directory); see nodvane --help\n"},
      {{"--headless", "--opentrack", "4242", "--pose-log", "/dev/null"},
       "nodvane: --pose-log: \"/dev/null\" is not a regular file; name a regular file, or one to create; see "
       "nodvane --help\n"},
      {{"--headless", "--pose-log", fifo},
       "nodvane: --pose-log: cannot open \"" + fifo + "\" (a FIFO; name a regular file); see nodvane --help\n"},
      // --retry: decimal seconds from 0.1.
      {{"--headless", "--retry", "0x10"},
       "nodvane: --retry \"0x10\": use a number of seconds from 0.1 to 86400 in decimal digits, e.g. 5 or 0.5; "
       "see nodvane --help\n"},
      {{"--headless", "--retry", "1e-300"},
       "nodvane: --retry \"1e-300\": use a number of seconds from 0.1 to 86400 in decimal digits, e.g. 5 or 0.5; "
       "see nodvane --help\n"},
      // An argument is quoted in one line, at most its first 80 characters.
      {{"--headless", "--wiimote", std::string(100000, 'w')},
       "nodvane: --wiimote \"" + std::string(80, 'w') +
           "\"... (100000 characters): use cwiid, sim or replay:FILE; see nodvane --help\n"},
      {{"--headless", "--opentrack", std::string(100000, '4')},
       "nodvane: --opentrack: \"" + std::string(80, '4') +
           "\"... (100000 characters): the port must be a number from 1 to 65535; give [HOST:]PORT, e.g. 4242 or "
           "192.168.1.20:4242 ([::1]:4242 for IPv6); see nodvane --help\n"},
      {{"--headless", "--port", "38\n83"},
       "nodvane: --port \"38\\n83\": use a port number from 1 to 65535; see nodvane --help\n"},
  };
  // A server the program would start would say so: the held port makes any
  // attempt to serve it show on standard error.
  HeldPort held(3883);
  ASSERT_GT(held.port, 0) << "port 3883 is in use outside this test";
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.arguments) trace += " " + a.substr(0, 100);
    SCOPED_TRACE(trace);
    ProgramRunner nodvane(builtProgram("gui/nodvane"), c.arguments, dir.path,
                          with(noDisplay, {{"NODVANE_WIIMOTE", "sim"}}));
    ASSERT_TRUE(nodvane.waitForExit(30));
    EXPECT_EQ(nodvane.exitStatus(), 2);
    EXPECT_EQ(nodvane.errors(), c.line);
    EXPECT_EQ(nodvane.output(), "");
  }
  held.release();
  EXPECT_TRUE(portIsFree(3883));
}

// A desktop launch keeps the model of the options file: a bad one there is
// the same one-line usage error, naming the file and its line, and nothing
// starts; the command line's model wins over it.
TEST(CommandLineProgram, AModelInTheOptionsFileIsCheckedAsOnTheCommandLine) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("nodvane").c_str(), 0700), 0);
  const std::string options = dir.file("nodvane/options");
  writeFile(options, "--headless\n--model clip:40,30,50\n");
  const auto env = with(noDisplay, {{"NODVANE_WIIMOTE", "sim"}, {"XDG_CONFIG_HOME", dir.path}});
  HeldPort held(3883);
  ASSERT_GT(held.port, 0) << "port 3883 is in use outside this test";
  {
    ProgramRunner nodvane(builtProgram("gui/nodvane"), {}, dir.path, env);
    ASSERT_TRUE(nodvane.waitForExit(30));
    EXPECT_EQ(nodvane.exitStatus(), 2);
    EXPECT_EQ(nodvane.errors(), "nodvane: options file " + options +
                                    ", line 2: --model: clip: expected four numbers TY,TZ,BY,BZ in millimetres, e.g. "
                                    "clip:40,30,50,70; see nodvane --help\n");
  }
  // The command line's bad model is told, not the file's good one.
  writeFile(options, "--headless\n--model cap:70,40,100\n");
  {
    ProgramRunner nodvane(builtProgram("gui/nodvane"), {"--model", "cap:70"}, dir.path, env);
    ASSERT_TRUE(nodvane.waitForExit(30));
    EXPECT_EQ(nodvane.exitStatus(), 2);
    EXPECT_EQ(nodvane.errors(),
              "nodvane: --model: cap: expected three numbers X,Y,Z in millimetres, e.g. cap:70,40,100; see nodvane "
              "--help\n");
  }
}

// opentrack may take port 3883 of this host when --port moves the server
// elsewhere, whichever option comes first: the program runs and sends there.
TEST(CommandLineProgram, OpentrackTakesPort3883WhenPortMovesTheServer) {
  TempDir dir;
  for (const std::vector<std::string>& order :
       {std::vector<std::string>{"--opentrack", "3883", "--port", "3886"},
        std::vector<std::string>{"--port", "3886", "--opentrack", "127.0.0.1:3883"}}) {
    SCOPED_TRACE(order[0]);
    // opentrack: a UDP socket of ours on 127.0.0.1:3883.
    const int opentrack = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(3883);
    ASSERT_EQ(bind(opentrack, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << "port 3883 is in use";
    std::vector<std::string> arguments = {"--headless", "--wiimote", "sim"};
    arguments.insert(arguments.end(), order.begin(), order.end());
    ProgramRunner nodvane(builtProgram("gui/nodvane"), arguments, dir.path, noDisplay);
    pollfd p{opentrack, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, static_cast<int>(startSeconds * 1000)), 1) << nodvane.errors();
    unsigned char datagram[64];
    EXPECT_EQ(recv(opentrack, datagram, sizeof datagram, MSG_DONTWAIT), 48);
    close(opentrack);
    EXPECT_EQ(nodvane.errors().find("opentrack"), std::string::npos) << nodvane.errors();
    expectEndsCleanlyOn(nodvane, SIGTERM);
  }
}

// Headless, a failed stage ends the program after its stage line and one
// line saying so: a second instance on the same port, and a Wii Remote
// backend that does not exist.
TEST(CommandLineProgram, WithoutWindowsAFailedStageEndsTheProgramWithStatus1) {
  TempDir dir;
  ProgramRunner first(builtProgram("gui/nodvane"), {"--wiimote", "sim"}, dir.path, noDisplay);
  ASSERT_TRUE(first.waitForError({"Tracker started\n", "Could not create server connection"}, startSeconds));
  ASSERT_NE(first.errors().find("Tracker started\n"), std::string::npos) << first.errors();

  ProgramRunner second(builtProgram("gui/nodvane"), {"--wiimote", "sim"}, dir.path, noDisplay);
  ASSERT_TRUE(second.waitForExit(startSeconds)) << second.errors();
  EXPECT_EQ(second.exitStatus(), 1);
  std::string err = second.errors();
  const std::string ending =
      "VRPN Server Connection: Could not create server connection\n"
      "VRPN Server Connection failed: ending the program with exit status 1 "
      "(nodvane --retry SECONDS would reset it instead)\n";
  EXPECT_EQ(err.substr(err.size() - std::min(err.size(), ending.size())), ending) << err;
  EXPECT_NE(err.find("cannot open server on port 3883"), std::string::npos) << err;

  // NODVANE_WIIMOTE=bogus, on another port beside the first instance.
  ProgramRunner bogus(builtProgram("gui/nodvane"), {"--headless", "--port", "3884"}, dir.path,
                      with(noDisplay, {{"NODVANE_WIIMOTE", "bogus"}}));
  ASSERT_TRUE(bogus.waitForExit(startSeconds)) << bogus.errors();
  EXPECT_EQ(bogus.exitStatus(), 1);
  err = bogus.errors();
  EXPECT_NE(err.find("VRPN Server Connection: Running\n"), std::string::npos) << err;
  EXPECT_NE(err.find("unknown NODVANE_WIIMOTE value \"bogus\""), std::string::npos) << err;
  EXPECT_NE(err.find("Wiimote Device: Could not allocate Wiimote device\n"
                     "Wiimote Device failed: ending the program with exit status 1"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("Tracker started"), std::string::npos) << err;

  // The first instance was not disturbed.
  expectEndsCleanlyOn(first, SIGTERM);
}

// --retry resets the failed server stage until the port comes free; then
// the devices are served on --port under the name that --config gave, and
// --wiimote wins over NODVANE_WIIMOTE.
TEST(CommandLineProgram, RetryServesOnThePortOnceItIsFreeWithTheNamedConfiguration) {
  TempDir dir;
  writeFile(dir.file("second.nodvaneconfig"), "NODVANECONFIG\nDONOTEDITBYHAND\n0.15\nHead2\n");
  HeldPort held;
  ASSERT_GT(held.port, 0);
  const std::string port = std::to_string(held.port);
  ProgramRunner nodvane(builtProgram("gui/nodvane"),
                        {"--headless", "--wiimote", "sim", "--port", port, "--retry", "0.2", "--config",
                         "second.nodvaneconfig"},
                        dir.path, {{"NODVANE_WIIMOTE", "bogus"}, {"NODVANE_HEADLESS", ""}});
  ASSERT_TRUE(nodvane.started());
  // Two failed attempts, the program still running.
  const std::string retrying = "VRPN Server Connection failed: resetting it in 0.2 s (--retry)\n";
  for (int turn = 0; turn < 3000 && countOf(nodvane.errors(), retrying) < 2; ++turn) usleep(20000);
  ASSERT_GE(countOf(nodvane.errors(), retrying), 2) << nodvane.errors();
  EXPECT_FALSE(nodvane.waitForExit(0));
  EXPECT_NE(nodvane.errors().find("cannot open server on port " + port), std::string::npos) << nodvane.errors();

  held.release();
  ASSERT_TRUE(nodvane.waitForError({"Tracker started\n"}, startSeconds)) << nodvane.errors();
  std::string err = nodvane.errors();
  EXPECT_NE(err.find("Loaded default config file second.nodvaneconfig\n"
                     "Configuration in force: tracker name 'Head2', LED distance 15 cm\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("bogus"), std::string::npos) << err;

  ProgramRunner print(builtProgram("tools/nodvane-print"), {"-n", "20", "-t", "30", "Head2@127.0.0.1:" + port},
                      dir.path, {{"DISPLAY", ""}});
  ASSERT_TRUE(print.waitForExit(60));
  EXPECT_EQ(print.exitStatus(), 0) << print.errors();
  EXPECT_GE(countOf(print.output(), "tracker Head2 "), 1) << print.output();
  expectEndsCleanlyOn(nodvane, SIGINT);
}

// --config names the file in each of the messages about it; one that cannot
// be read is told why, just before the line about the defaults.
TEST(CommandLineProgram, ConfigNamesItsFileInTheMessages) {
  TempDir dir;
  writeFile(dir.file("bad.nodvaneconfig"), "not a configuration\n");
  ASSERT_EQ(mkdir(dir.file("folder.nodvaneconfig").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(dir.file("pipe.nodvaneconfig").c_str(), 0600), 0);
  struct Case {
    const char* file;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"missing.nodvaneconfig",
       {"\nCould not read configuration file missing.nodvaneconfig: no such file - check the name given with --config\n"
        "No valid default config file missing.nodvaneconfig found - using compiled-in defaults.\n"}},
      {"folder.nodvaneconfig",
       {"\nCould not read configuration file folder.nodvaneconfig: a directory, not a regular file"
        " - name a configuration file with --config\n"
        "No valid default config file folder.nodvaneconfig found - using compiled-in defaults.\n"}},
      {"pipe.nodvaneconfig",
       {"\nCould not read configuration file pipe.nodvaneconfig: a named pipe (FIFO), not a regular file"
        " - name a configuration file with --config\n"
        "No valid default config file pipe.nodvaneconfig found - using compiled-in defaults.\n"}},
      {"bad.nodvaneconfig",
       {"Could not load configuration from bad.nodvaneconfig\nException details: ",
        "No valid default config file bad.nodvaneconfig found - using compiled-in defaults.\n"
        "Configuration in force: tracker name 'Tracker0'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // NODVANE_WIIMOTE=bogus ends the program at the Wii Remote stage, after the file was read.
    ProgramRunner nodvane(builtProgram("gui/nodvane"), {"--headless", "--port", "3885", "--config", c.file}, dir.path,
                          with(noDisplay, {{"NODVANE_WIIMOTE", "bogus"}}));
    ASSERT_TRUE(nodvane.waitForExit(startSeconds));
    EXPECT_EQ(nodvane.exitStatus(), 1);
    for (const std::string& line : c.lines)
      EXPECT_NE(nodvane.errors().find(line), std::string::npos) << nodvane.errors();
    EXPECT_EQ(nodvane.errors().find("default.nodvaneconfig"), std::string::npos) << nodvane.errors();
  }
}

// The CPUs the kernel lets each thread of `pid` use, as /proc lists them.
std::vector<std::string> threadCpuLists(pid_t pid) {
  std::vector<std::string> lists;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return lists;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream status(tasks + "/" + entry->d_name + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("Cpus_allowed_list:", 0) == 0) lists.push_back(line.substr(line.find_first_not_of(" \t", 18)));
  }
  closedir(dir);
  return lists;
}

// --cpu keeps every thread of the program, the Wii Remote's among them, on
// the one CPU; a CPU the program may not use is a usage error that starts
// nothing and names the CPUs it may use.
TEST(CommandLineProgram, CpuKeepsEveryThreadOnThatCpu) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int last = -1, missing = -1;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed))
      last = cpu;
    else if (missing < 0 && cpu <= nodvane::highestCpu)
      missing = cpu;
  }
  ASSERT_GE(last, 0);
  TempDir dir;
  if (missing >= 0) {
    ProgramRunner refused(builtProgram("gui/nodvane"),
                          {"--headless", "--wiimote", "sim", "--cpu", std::to_string(missing)}, dir.path, noDisplay);
    ASSERT_TRUE(refused.waitForExit(30));
    EXPECT_EQ(refused.exitStatus(), 2);
    EXPECT_EQ(refused.errors(), "nodvane: --cpu \"" + std::to_string(missing) + "\": CPU " + std::to_string(missing) +
                                    " is not one this program may run on (it may use " + nodvane::allowedCpus() +
                                    "); see nodvane --help\n");
  }

  ProgramRunner nodvane(builtProgram("gui/nodvane"), {"--headless", "--wiimote", "sim", "--cpu", std::to_string(last)},
                        dir.path, noDisplay);
  ASSERT_TRUE(nodvane.waitForError({"Tracker started\n"}, startSeconds)) << nodvane.errors();
  const std::vector<std::string> lists = threadCpuLists(nodvane.pid);
  // The main thread and the Wii Remote device's thread at least.
  EXPECT_GE(lists.size(), 2u);
  for (const std::string& list : lists) EXPECT_EQ(list, std::to_string(last));
  expectEndsCleanlyOn(nodvane, SIGTERM);
}

}  // namespace
