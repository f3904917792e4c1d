#include "gui/launchWebAddress.h"

#ifdef _WIN32
#include <cstdlib>

bool launchWebAddress(const std::string& address) {
  static const std::string prefix = "start \"launchByAssociation\" ";
  return std::system((prefix + address).c_str()) == 0;
}

#else
#include <FL/Fl.H>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <vector>

extern char** environ;

namespace {

// Openers started and not yet reaped. Only these are waited for, so children
// that other parts of the program start are never reaped here.
std::vector<pid_t>& runningOpeners() {
  static std::vector<pid_t> pids;
  return pids;
}

void reapEndedOpeners() {
  std::vector<pid_t>& pids = runningOpeners();
  for (auto it = pids.begin(); it != pids.end();) {
    int status = 0;
    pid_t r = waitpid(*it, &status, WNOHANG);
    if (r == 0) {
      ++it;  // still running
    } else {
      it = pids.erase(it);  // ended (r == pid) or no longer ours (r == -1)
    }
  }
}

// While openers run, the toolkit's loop reaps them every half second, so an
// ended opener does not stay a zombie until the next launch.
void reapTimeout(void*) {
  reapEndedOpeners();
  if (!runningOpeners().empty()) Fl::repeat_timeout(0.5, reapTimeout);
}

}  // namespace

bool launchWebAddress(const std::string& address) {
  reapEndedOpeners();
  char program[] = "xdg-open";
  std::string argument = address;
  char* argv[] = {program, &argument[0], nullptr};
  // The opener, and the browser it starts (which may outlive the program),
  // get the standard three descriptors only: a socket or device a library
  // opened without close-on-exec must not stay open in them.
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  int spawned = -1;
  pid_t pid = 0;
  if (posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0)
    spawned = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  runningOpeners().push_back(pid);
  if (!Fl::has_timeout(reapTimeout)) Fl::add_timeout(0.5, reapTimeout);
  return true;
}

#endif
