/*
 * Starts a child with posix_spawn, its output going to two files that are read back in full
 * whenever a test asks for them. Waiting is done by polling, both for the child's end and for a
 * text in its standard error. waitForExit records the end in `ended` and `status`; exitStatus,
 * signal and the destructor go by these, so exitStatus gives -1 until waitForExit has returned
 * true.
 */
#include "tests/e2e/ProgramRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {
// A file that cannot be opened gives an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
}  // namespace

std::string builtProgram(const std::string& name) { return std::string(NODVANE_BINARY_DIR) + "/" + name; }

ProgramRunner::ProgramRunner(const std::string& program, const std::vector<std::string>& arguments,
                             const std::string& workingDirectory, const std::map<std::string, std::string>& set) {
  // Keeps the files of several runners in one directory apart: process 4711 gets 4711-0.out, then
  // 4711-1.out.
  static int serial = 0;
  std::string base = workingDirectory + "/" + std::to_string(getpid()) + "-" + std::to_string(serial++);
  outPath = base + ".out";
  errPath = base + ".err";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    // Inherited variables named in `set` are dropped here, so no name appears twice when the new
    // values are added.
    std::string entry = *e;
    std::string key = entry.substr(0, entry.find('='));
    if (!set.count(key)) env.push_back(entry);
  }
  for (const auto& kv : set)
    if (!kv.second.empty()) env.push_back(kv.first + "=" + kv.second);
  // These pointers reach into the strings of `env`, which must not change before the spawn.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  std::vector<std::string> args = arguments;
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in this order in the child: the output files are opened before the directory
  // changes, so a relative path still counts from the parent's directory.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
  // posix_spawn returns an error number on failure; a `pid` of -1 then makes started() false.
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
}

ProgramRunner::~ProgramRunner() {
  if (pid > 0 && !ended) {
    kill(pid, SIGKILL);
    // Collects the killed child, which would otherwise stay behind as a zombie.
    waitpid(pid, &status, 0);
  }
}

bool ProgramRunner::waitForExit(double seconds) {
  if (pid <= 0) return false;
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!ended) {
    // Gives 0 while the child runs. The deadline is checked afterwards, so even a wait of 0
    // seconds looks once.
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      ended = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

int ProgramRunner::exitStatus() const {
  // A child ended by a signal has no exit status and gives -1 too.
  if (!ended || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

bool ProgramRunner::waitForError(const std::vector<std::string>& texts, double seconds) const {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // Reads the file from its start each time, so text written before the call counts as well.
  auto seen = [&] {
    std::string err = errors();
    for (const std::string& t : texts)
      if (err.find(t) != std::string::npos) return true;
    return false;
  };
  while (!seen()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::string ProgramRunner::output() const { return slurp(outPath); }
std::string ProgramRunner::errors() const { return slurp(errPath); }
void ProgramRunner::signal(int signalNumber) const {
  // Once the child has been collected, the system may give its number to another process.
  if (pid > 0 && !ended) kill(pid, signalNumber);
}
