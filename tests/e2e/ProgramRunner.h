#pragma once
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

// Runs one of the built programs as a child process for end-to-end tests:
// its own working directory, standard output and error to files, and an
// environment derived from this process's with some variables changed.
class ProgramRunner {
 public:
  // `set` entries with an empty value are removed from the environment.
  ProgramRunner(const std::string& program, const std::vector<std::string>& arguments,
                const std::string& workingDirectory, const std::map<std::string, std::string>& set);
  // Kills the child if it still runs.
  ~ProgramRunner();

  bool started() const { return pid > 0; }
  // Waits up to `seconds` for the child to end; true when it did.
  bool waitForExit(double seconds);
  // After waitForExit: exited normally with this status (-1 otherwise).
  int exitStatus() const;
  // Waits up to `seconds` until standard error contains one of `texts`.
  bool waitForError(const std::vector<std::string>& texts, double seconds) const;
  std::string output() const;
  std::string errors() const;
  void signal(int signalNumber) const;

  pid_t pid = -1;

 private:
  std::string outPath, errPath;
  bool ended = false;
  int status = 0;
};

// The built program `name` ("gui/nodvane", "tools/nodvane-print").
std::string builtProgram(const std::string& name);
