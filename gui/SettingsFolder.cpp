/*
 * Finds the per-user settings folder from the environment, creates it on request and picks the
 * configuration file to start with. The choice rests on path() for the settings folder and on
 * folderOf() for the folder of a file that was named or found. Nothing is cached, so each call
 * sees the current environment, working directory and disk.
 */
#include "gui/SettingsFolder.h"

#include <errno.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

const char* const defaultConfigName = "default.nodvaneconfig";

// lstat does not follow links, so a dangling symbolic link counts as existing. So does a name
// whose lookup fails for another reason than ENOENT, such as a denied permission.
bool exists(const std::string& file) {
  struct stat st;
  return ::lstat(file.c_str(), &st) == 0 || errno != ENOENT;
}

std::string workingDirectory() {
  char buffer[PATH_MAX];
  return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

// The XDG configuration home, empty when there is none.
std::string configHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative value is passed over and HOME is tried next.
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  // HOME "/home/u" gives "/home/u/.config"; HOME "/" gives "/.config", without a doubled slash.
  if (home && home[0] == '/') return std::string(home) + (std::string(home) == "/" ? "" : "/") + ".config";
  return "";
}

// Makes the last component only, so the parent must exist. A folder already there keeps its mode.
bool makeOne(const std::string& folder, std::string& why) {
  if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return true;
  why = "could not make the folder " + folder + ": " + ::strerror(errno);
  return false;
}

}  // namespace

std::string SettingsFolder::folderOf(const std::string& file) {
  const std::string::size_type slash = file.rfind('/');
  if (slash == std::string::npos) return workingDirectory();
  // A slash at 0 is the root itself: "/a" gives "/", where substr(0, 0) would give an empty name.
  const std::string folder = slash == 0 ? "/" : file.substr(0, slash);
  if (folder[0] == '/') return folder;
  const std::string cwd = workingDirectory();
  return cwd.empty() ? folder : cwd + "/" + folder;
}

std::string SettingsFolder::path() {
  std::string home = configHome();
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  if (home.empty()) return "";
  return home + (home == "/" ? "" : "/") + "nodvane";
}

bool SettingsFolder::make(std::string& why) {
  const std::string folder = path();
  if (folder.empty()) {
    why = "neither XDG_CONFIG_HOME nor HOME names an absolute folder";
    return false;
  }
  // For "/nodvane" this is empty: the parent is the root, which needs no making. Otherwise the
  // parent comes first, since mkdir makes one level at a time.
  const std::string home = folder.substr(0, folder.rfind('/'));
  return (home.empty() || makeOne(home, why)) && makeOne(folder, why);
}

SettingsFolder::Choice SettingsFolder::chooseConfig(const std::string& given) {
  // A name other than the default is kept even when no such file exists; the settings folder is
  // searched for the default name only.
  if (given != defaultConfigName || exists(given)) return {given, folderOf(given)};
  const std::string folder = path();
  if (!folder.empty()) {
    const std::string inFolder = folder + "/" + given;
    if (exists(inFolder)) return {inFolder, folder};
  }
  return {given, folder.empty() ? workingDirectory() : folder};
}
