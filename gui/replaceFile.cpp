#include "gui/replaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

bool replaceFile(const std::string& target, const std::string& contents, std::string& error) {
  std::string path = target;
  struct stat linkInfo;
  if (lstat(target.c_str(), &linkInfo) == 0 && S_ISLNK(linkInfo.st_mode)) {
    char resolved[PATH_MAX];
    if (realpath(target.c_str(), resolved)) path = resolved;
  }
  struct stat info;
  bool exists = stat(path.c_str(), &info) == 0;
  if (exists) {
    if (!S_ISREG(info.st_mode)) {
      error = "not a regular file";
      return false;
    }
    // The same answer opening the file for writing would give.
    if (access(path.c_str(), W_OK) != 0) {
      error = std::strerror(errno);
      return false;
    }
  }
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = path + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(attempt);
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) {
      error = std::strerror(errno);
      return false;
    }
  }
  if (fd < 0) {
    error = std::strerror(EEXIST);
    return false;
  }
  auto fail = [&](int reason) {
    if (fd >= 0) close(fd);
    unlink(temporary.c_str());
    error = std::strerror(reason);
    return false;
  };
  if (exists && fchmod(fd, info.st_mode & 07777) != 0) return fail(errno);
  size_t written = 0;
  while (written < contents.size()) {
    ssize_t n = write(fd, contents.data() + written, contents.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(n < 0 ? errno : EIO);
    written += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) return fail(errno);
  int closed = close(fd);
  fd = -1;
  if (closed != 0) return fail(errno);
  if (rename(temporary.c_str(), path.c_str()) != 0) return fail(errno);
  return true;
}
