/*
 * Opens a path, keeps the descriptor only if it belongs to a regular file, and feeds its bytes to
 * a stream in blocks. The constructor settles the state once; reason() words a failure from the
 * saved errno or file type, and underflow() refills the buffer on demand.
 */
#include "base/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nodvane {

RegularFile::RegularFile(const std::string& path)
    : descriptor(-1), openState(State::CannotOpen), openErrno(0), fileType(0) {
  // An empty get area makes the first read go to underflow().
  setg(buffer, buffer, buffer);
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    openErrno = errno;
    return;
  }
  struct stat info;
  const bool examined = ::fstat(fd, &info) == 0;
  if (!examined || !S_ISREG(info.st_mode)) {
    // Stays 0 when fstat fails, which reason() words as the general "not a regular file".
    fileType = examined ? info.st_mode & S_IFMT : 0;
    ::close(fd);
    openState = State::NotRegular;
    return;
  }
  // Reads of a regular file never wait anyway; clear the flag so that the
  // descriptor behaves like any file opened for reading.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  descriptor = fd;
  openState = State::Open;
}

std::string RegularFile::reason() const {
  switch (openState) {
    case State::Open: return "";
    case State::CannotOpen:
      if (openErrno == ENOENT) return "no such file";
      if (openErrno == EACCES) return "permission denied";
      return std::strerror(openErrno);
    case State::NotRegular: break;
  }
  switch (fileType) {
    case S_IFDIR: return "a directory, not a regular file";
    case S_IFIFO: return "a named pipe (FIFO), not a regular file";
    case S_IFCHR:
    case S_IFBLK: return "a device, not a regular file";
    default: return "not a regular file";
  }
}

RegularFile::~RegularFile() {
  if (descriptor >= 0) ::close(descriptor);
}

RegularFile::int_type RegularFile::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (descriptor < 0) return traits_type::eof();
  ssize_t n;
  // A signal may interrupt the read before any byte arrives; that is no end of file, so it is
  // repeated.
  do {
    n = ::read(descriptor, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return traits_type::eof();
  setg(buffer, buffer, buffer + n);
  // The conversion keeps a 0xFF byte distinct from eof.
  return traits_type::to_int_type(*gptr());
}

}  // namespace nodvane
