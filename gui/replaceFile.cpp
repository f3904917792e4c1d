#include "gui/replaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Writes all of `contents` at the descriptor's offset; false with errno set
// (EIO for a write that wrote nothing).
bool writeAll(int fd, const std::string& contents) {
  size_t written = 0;
  while (written < contents.size()) {
    ssize_t n = write(fd, contents.data() + written, contents.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return true;
}

// The file itself rewritten: the new contents written over the old from the
// start, the rest of the old cut off, synced. Keeps its inode, so its other
// names, owner, group, permission bits and attributes stay. Writing before
// cutting keeps the file at least as long as the shorter of the two records
// at every moment: a reader never finds it empty.
bool rewriteInPlace(const std::string& path, const std::string& contents, std::string& error) {
  // O_NONBLOCK: should the name have become a named pipe meanwhile, opening
  // it does not wait for a reader; it is refused below.
  int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    error = "not a regular file";
    return false;
  }
  bool ok = writeAll(fd, contents) && ftruncate(fd, static_cast<off_t>(contents.size())) == 0 && fsync(fd) == 0;
  int reason = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    reason = errno;
  }
  if (!ok) {
    error = std::string(std::strerror(reason)) +
            " (the file was being rewritten in place and may now be incomplete: save it again)";
    return false;
  }
  return true;
}

}  // namespace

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
    // A new file renamed over one name would leave the others with the old
    // contents.
    if (info.st_nlink > 1) return rewriteInPlace(path, contents, error);
  }
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = path + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(attempt);
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) {
      // No file can be made beside it (a folder the user may not write in,
      // a full quota): the file itself is writable, so rewrite it.
      if (exists) return rewriteInPlace(path, contents, error);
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
  if (exists) {
    // The new file takes the old one's owner and group where the process
    // may give them (root may; others only a group they belong to). Where it
    // may not, a rename would hand the file to this user: rewrite it instead.
    struct stat made;
    if (fstat(fd, &made) != 0) return fail(errno);
    if ((made.st_uid != info.st_uid || made.st_gid != info.st_gid) && fchown(fd, info.st_uid, info.st_gid) != 0) {
      close(fd);
      unlink(temporary.c_str());
      return rewriteInPlace(path, contents, error);
    }
    // After fchown, which clears the set-user-ID and set-group-ID bits.
    if (fchmod(fd, info.st_mode & 07777) != 0) return fail(errno);
  }
  if (!writeAll(fd, contents)) return fail(errno);
  if (fsync(fd) != 0) return fail(errno);
  int closed = close(fd);
  fd = -1;
  if (closed != 0) return fail(errno);
  if (rename(temporary.c_str(), path.c_str()) != 0) return fail(errno);
  return true;
}
