#pragma once
// ProgramProcess: the real `nodvane` program started as a child process for
// end-to-end tests and benchmarks — headless, with the simulated Wii Remote,
// in a temporary working directory of its own that is removed again — and
// what /proc says about it (CPU time, open descriptors, resident memory).
//
// The program's standard error goes to a file in the working directory and
// can be searched while it runs. Every wait is bounded. The destructor
// kills (by pid) a child that is still running and removes the directory.
// Single-threaded: one owner thread.

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

class ProgramProcess {
 public:
  struct Options {
    std::string binary;  // empty: defaultBinary()
    // The program's arguments (none by default: the program as it runs
    // without a command line).
    std::vector<std::string> arguments;
    // Added to (or replacing in) the inherited environment, after the
    // defaults NODVANE_HEADLESS=1 and NODVANE_WIIMOTE=sim.
    std::vector<std::pair<std::string, std::string>> env;
    // Try again while port 3883 is taken (by a program still ending, or a
    // test outside this run). False: a taken port fails the start at once.
    bool waitForPort = true;
    // The standard-error text that tells the chain is up. The windowed
    // program writes no "Tracker started": give it a line it does write
    // (its Wii Remote device's "connected" line, for example).
    std::string readyText = "Tracker started";
  };

  // NODVANE_E2E_BINARY when set, else the build tree's gui/nodvane.
  static std::string defaultBinary();

  ProgramProcess() = default;
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;
  ~ProgramProcess();

  // Starts the program and waits (bounded) until its chain is up
  // (options.readyText on standard error). While port 3883 is taken it tries again
  // every half second (unless told not to). False with *error when it could not start, died, could
  // not serve the port or did not come up within `readySeconds`.
  bool start(const Options& options, std::string* error, double readySeconds = 40);
  // Sends `signal` (SIGTERM by default) and waits up to `seconds` for the
  // exit. Returns the exit status (0..255), 128 + signal when a signal ended
  // it, or -1 when it had to be killed after the wait (or was not running).
  int stop(double seconds = 15, int signal = SIGTERM);

  bool running();
  pid_t pid() const { return d_pid; }
  const std::string& workDir() const { return d_dir; }

  std::string stderrText() const;
  // Occurrences of `text` in standard error so far.
  int count(const std::string& text) const;
  // Waits until standard error holds `text` at least `times` times.
  bool waitFor(const std::string& text, double seconds, int times = 1) const;

  // From /proc/<pid>: user + system CPU seconds, number of open file
  // descriptors, resident set size in KiB. -1 when unreadable.
  double cpuSeconds() const;
  // One thread of the program as /proc/<pid>/task/<tid> shows it: its name,
  // its context switches so far (voluntary + involuntary, from status) and
  // the time it ran so far in nanoseconds (schedstat, finer than the clock
  // ticks of cpuSeconds).
  struct ThreadUse {
    pid_t tid = 0;
    std::string name;
    long long switches = 0;
    long long cpuNs = 0;
  };
  // Every thread running now; empty when unreadable.
  std::vector<ThreadUse> threads() const;
  int openFds() const;
  long rssKb() const;

 private:
  void cleanup();
  bool startOnce(const Options& options, std::string* error, double readySeconds, bool* portBusy);

  pid_t d_pid = -1;
  std::string d_dir;
  std::string d_stderrPath;
};
