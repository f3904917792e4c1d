/*
 * Runs a program as a child process in a fresh temporary directory and watches it from outside,
 * through its standard-error file and /proc. start() repeats startOnce() while the port is taken;
 * startOnce() makes the directory, builds the environment, spawns the child and polls its error
 * text until it is ready, fails or runs out of time. d_pid carries the state between the methods:
 * above 0 there is a child still to be reaped, and each place that reaps it sets -1. The directory
 * outlives the child, so its output can be read after a stop, until the next start or the
 * destructor.
 */
#include "e2e/harness/ProgramProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void removeTree(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (!d) return;
  while (struct dirent* e = readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    const std::string child = path + "/" + e->d_name;
    struct stat st;
    // lstat does not follow symbolic links, so a link to a directory is itself unlinked and what
    // it points to stays untouched.
    if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      removeTree(child);
    else
      unlink(child.c_str());
  }
  closedir(d);
  // rmdir takes only an empty directory, so the content has to go first.
  rmdir(path.c_str());
}

// "pid (name)" of every process holding a socket bound to port 3883 (TCP
// listening or UDP), for the message when the program cannot serve it.
std::string portHolders() {
  // Works in two passes: the kernel's socket tables give the inode numbers of the sockets on the
  // port, then the descriptor links of each process are compared with them.
  std::vector<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/udp"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // column titles
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
      f >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
      const bool tcp = std::strcmp(table, "/proc/net/tcp") == 0;
      // The tables show ports in hex: 0F2B is 15 * 256 + 43 = 3883. State 0A is a listening TCP
      // socket; UDP has no such state, so any UDP socket on the port counts.
      if (local.size() > 5 && local.compare(local.size() - 5, 5, ":0F2B") == 0 && (!tcp || state == "0A"))
        inodes.push_back("socket:[" + inode + "]");
    }
  }
  std::string out;
  DIR* proc = opendir("/proc");
  if (!proc) return out;
  while (struct dirent* p = readdir(proc)) {
    if (p->d_name[0] < '0' || p->d_name[0] > '9') continue;
    const std::string base = std::string("/proc/") + p->d_name;
    DIR* fds = opendir((base + "/fd").c_str());
    // Descriptor directories of other users' processes usually cannot be opened; such processes
    // are left out of the answer.
    if (!fds) continue;
    bool holds = false;
    while (struct dirent* e = readdir(fds)) {
      char target[256];
      // readlink writes no terminating null, so one byte is kept free for it. A socket's link
      // reads like "socket:[12345]", the form built above.
      const ssize_t n = readlink((base + "/fd/" + e->d_name).c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      for (const std::string& i : inodes) holds = holds || i == target;
    }
    closedir(fds);
    if (holds) {
      std::ifstream comm(base + "/comm");
      std::string name;
      std::getline(comm, name);
      out += std::string(out.empty() ? "" : ", ") + p->d_name + " (" + name + ")";
    }
  }
  closedir(proc);
  return out;
}

}  // namespace

std::string ProgramProcess::defaultBinary() {
  if (const char* b = std::getenv("NODVANE_E2E_BINARY"); b && *b) return b;
#ifdef NODVANE_BINARY_DIR
  return std::string(NODVANE_BINARY_DIR) + "/gui/nodvane";
#else
  return "nodvane";
#endif
}

ProgramProcess::~ProgramProcess() {
  if (d_pid > 0) {
    kill(d_pid, SIGKILL);
    // Without this wait the killed child would stay behind as a zombie.
    waitpid(d_pid, nullptr, 0);
    d_pid = -1;
  }
  cleanup();
}

void ProgramProcess::cleanup() {
  // Setting the variable to any value, even an empty one, keeps the directory. The path is
  // forgotten either way, so a later cleanup does not come back to it.
  if (!d_dir.empty() && !std::getenv("NODVANE_E2E_KEEP")) removeTree(d_dir);
  d_dir.clear();
}

bool ProgramProcess::start(const Options& options, std::string* error, double readySeconds) {
  // Port 3883 may still be held by another program that is ending (or by a
  // test outside this test run): try again until the time is up.
  const auto t0 = Clock::now();
  for (;;) {
    bool portBusy = false;
    if (startOnce(options, error, readySeconds, &portBusy)) return true;
    // With readySeconds at 40, no new attempt follows once 39 seconds have passed. Each attempt
    // measures its own readySeconds from its spawn.
    if (!portBusy || !options.waitForPort || since(t0) + 1 >= readySeconds) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

bool ProgramProcess::startOnce(const Options& options, std::string* error, double readySeconds, bool* portBusy) {
  if (d_pid > 0) {
    *error = "the program is already running";
    return false;
  }
  // Removes the directory of the previous run, whose output was readable up to here.
  cleanup();
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/nodvane-e2e-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  // mkdtemp replaces the six X in place, which is why the template was copied to a writable,
  // null-terminated buffer.
  if (!mkdtemp(buf.data())) {
    *error = std::string("cannot create a temporary directory: ") + std::strerror(errno);
    return false;
  }
  d_dir = buf.data();
  d_stderrPath = d_dir + "/stderr.txt";
  const std::string binary = options.binary.empty() ? defaultBinary() : options.binary;

  std::vector<std::pair<std::string, std::string>> overrides = {{"NODVANE_HEADLESS", "1"}, {"NODVANE_WIIMOTE", "sim"}};
  for (const auto& kv : options.env) overrides.push_back(kv);
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& kv : overrides) replaced = replaced || kv.first == key;
    // Inherited variables that will be overridden are left out, so the child does not get two
    // entries for one key.
    if (!replaced) envText.push_back(entry);
  }
  for (const auto& kv : overrides) {
    // Later overrides win: drop an earlier one with the same key.
    for (auto it = envText.begin(); it != envText.end();) {
      // The "=" is part of the comparison, so the key AB does not remove an entry for ABC. If the
      // options set NODVANE_WIIMOTE, the default "sim" is added first, then erased here when the
      // option's own pair comes up.
      if (it->compare(0, kv.first.size() + 1, kv.first + "=") == 0)
        it = envText.erase(it);
      else
        ++it;
    }
    envText.push_back(kv.first + "=" + kv.second);
  }
  std::vector<char*> envp;
  // The pointers lead into envText, which must not grow or change from here until the spawn.
  for (std::string& s : envText) envp.push_back(s.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  const std::string outPath = d_dir + "/stdout.txt";
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, d_stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The program reads default.nodvaneconfig from its working directory:
  // run it in the fresh directory (addchdir is a GNU extension).
  posix_spawn_file_actions_addchdir_np(&fa, d_dir.c_str());
  std::vector<std::string> argText = {binary};
  argText.insert(argText.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (std::string& a : argText) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns the error number itself, so the message below is made from rc and not from
  // errno.
  const int rc = posix_spawn(&pid, binary.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    *error = "cannot start " + binary + ": " + std::strerror(rc);
    return false;
  }
  d_pid = pid;

  const auto t0 = Clock::now();
  while (since(t0) < readySeconds) {
    const std::string text = stderrText();
    // Tested before the ready text, so a port failure wins when the output holds both.
    if (text.find("cannot open server") != std::string::npos) {
      const std::string holders = portHolders();
      *error = "the program could not serve port 3883 (held by: " + (holders.empty() ? "nobody now" : holders) +
               "):\n" + text;
      // Reaps the child and resets d_pid; otherwise the next attempt from start() would be refused
      // as already running.
      stop(5);
      *portBusy = true;
      return false;
    }
    if (text.find(options.readyText) != std::string::npos) return true;
    if (!running()) {
      *error = "the program ended during startup:\n" + text;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *error = "the program did not come up within the time limit:\n" + stderrText();
  // The message above is built before this stop, so it holds what the program wrote within the
  // time limit.
  stop(5);
  return false;
}

bool ProgramProcess::running() {
  if (d_pid <= 0) return false;
  int status = 0;
  const pid_t r = waitpid(d_pid, &status, WNOHANG);
  // With WNOHANG the result is 0 while the child runs and its pid once it has ended. That call
  // also reaps it, so the pid is dropped because the system may reuse it. The exit status is not
  // kept: a stop() after this returns -1.
  if (r == d_pid) {
    d_pid = -1;
    return false;
  }
  return true;
}

int ProgramProcess::stop(double seconds, int signal) {
  if (d_pid <= 0) return -1;
  kill(d_pid, signal);
  const auto t0 = Clock::now();
  while (since(t0) < seconds) {
    int status = 0;
    const pid_t r = waitpid(d_pid, &status, WNOHANG);
    if (r == d_pid) {
      d_pid = -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // A child ended by SIGTERM (15) gives 143, as a shell would report it.
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(d_pid, SIGKILL);
  // SIGKILL cannot be caught or ignored, so this wait has no time limit of its own.
  waitpid(d_pid, nullptr, 0);
  d_pid = -1;
  return -1;
}

std::string ProgramProcess::stderrText() const {
  std::ifstream in(d_stderrPath);
  std::stringstream ss;
  // The whole file is read anew on each call, so text the child has added since is included. A
  // file that cannot be opened gives an empty string.
  ss << in.rdbuf();
  return ss.str();
}

int ProgramProcess::count(const std::string& text) const {
  const std::string all = stderrText();
  int n = 0;
  // The search goes on behind each match, so matches do not overlap: "aa" is found twice in
  // "aaaa". `text` must not be empty, since its length is what moves the search forward.
  for (std::size_t p = all.find(text); p != std::string::npos; p = all.find(text, p + text.size())) ++n;
  return n;
}

bool ProgramProcess::waitFor(const std::string& text, double seconds, int times) const {
  const auto t0 = Clock::now();
  do {
    if (count(text) >= times) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (since(t0) < seconds);
  // One more look after the time is up catches text written during the last sleep.
  return count(text) >= times;
}

double ProgramProcess::cpuSeconds() const {
  if (d_pid <= 0) return -1;
  std::ifstream in("/proc/" + std::to_string(d_pid) + "/stat");
  std::string all;
  std::getline(in, all);
  // The command name in parentheses may hold blanks: count fields after it.
  const std::size_t close = all.rfind(')');
  if (close == std::string::npos) return -1;
  // Skips the parenthesis and the blank after it, so the stream begins at field 3.
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Fields 3..13 come first; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 13; ++i) rest >> field;
  rest >> utime >> stime;
  if (!rest) return -1;
  // Both values are in clock ticks: at 100 ticks a second, 150 user and 50 system ticks make 2.0
  // seconds.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::vector<ProgramProcess::ThreadUse> ProgramProcess::threads() const {
  std::vector<ThreadUse> out;
  if (d_pid <= 0) return out;
  const std::string taskDir = "/proc/" + std::to_string(d_pid) + "/task";
  DIR* d = opendir(taskDir.c_str());
  if (!d) return out;
  while (struct dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    ThreadUse t;
    t.tid = static_cast<pid_t>(std::atol(e->d_name));
    const std::string dir = taskDir + "/" + e->d_name;
    std::ifstream status(dir + "/status");
    std::string line;
    while (std::getline(status, line)) {
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      const std::string key = line.substr(0, colon);
      std::string value = line.substr(colon + 1);
      // The value follows the colon after a tab; a value of nothing but blanks becomes empty.
      value.erase(0, value.find_first_not_of(" \t"));
      if (key == "Name") t.name = value;
      // Both kinds of switches are added into one sum, on two separate lines of the file.
      if (key == "voluntary_ctxt_switches" || key == "nonvoluntary_ctxt_switches") t.switches += std::atoll(value.c_str());
    }
    std::ifstream schedstat(dir + "/schedstat");
    // The first number in schedstat is the time spent on a CPU, in nanoseconds.
    schedstat >> t.cpuNs;
    if (status.bad() || !schedstat) continue;  // the thread ended meanwhile
    out.push_back(t);
  }
  closedir(d);
  return out;
}

int ProgramProcess::openFds() const {
  if (d_pid <= 0) return -1;
  DIR* d = opendir(("/proc/" + std::to_string(d_pid) + "/fd").c_str());
  if (!d) return -1;
  int n = 0;
  // The names "." and ".." are not descriptors; the others each stand for one open descriptor.
  while (struct dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

long ProgramProcess::rssKb() const {
  if (d_pid <= 0) return -1;
  std::ifstream in("/proc/" + std::to_string(d_pid) + "/status");
  std::string line;
  // The prefix is 6 characters long. atol skips the blanks after it and stops at the unit, so
  // "VmRSS:    5120 kB" gives 5120.
  while (std::getline(in, line))
    if (line.compare(0, 6, "VmRSS:") == 0) return std::atol(line.c_str() + 6);
  // Reached when the file cannot be read or has no such line, as for a child that has ended but is
  // not yet reaped.
  return -1;
}
