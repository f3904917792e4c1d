/*
 * Writes poses as CSV lines straight to a file descriptor, with no buffer of its own. open() opens
 * the file, checks its type, empties it and writes the header, in that order, so that the wrong
 * kind of file is left unwritten. takePose() then formats each pose with line() and passes it to
 * writeAll(), whose errno gives the reason in messages; the first failure sets d_failed, after
 * which takePose() writes nothing more.
 */
#include "poselog/PoseLogWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/Diagnostics.h"
#include "base/QuotedArgument.h"

const char* const PoseLogWriter::kHeader = "seconds,microseconds,x,y,z,qx,qy,qz,qw\n";

namespace {

// The shortest of %.15g, %.16g and %.17g that reads back as `value`.
std::string number(double value) {
  char text[40];
  // 0.1 stops at 15 digits; 0.1 + 0.2 prints as 0.3 with 15 and 16, which reads back differently,
  // so it takes 17 and gives 0.30000000000000004. A NaN equals nothing, so it runs through to 17
  // and is returned as printed.
  for (int digits = 15; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  return text;
}

}  // namespace

std::optional<PoseLogWriter> PoseLogWriter::open(std::string_view path, std::string& error) {
  const std::string name(path);
  const std::string quoted = nodvane::quotedArgument(name);
  if (name.empty()) {
    error = "name a file for the pose log";
    return std::nullopt;
  }
  // Not emptied yet, and without waiting: what it is is checked first, so
  // that neither a FIFO with no reader nor a device is waited on or touched.
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int why = errno;
    error = "cannot open " + quoted + " (" +
            (why == ENXIO ? std::string("a FIFO; name a regular file") : std::string(std::strerror(why))) + ")";
    return std::nullopt;
  }
  struct stat info;
  // fstat() looks at the open descriptor, not the path, so the file checked is the file written. A
  // FIFO that has a reader opens without error and is refused here.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    error = quoted + " is not a regular file; name a regular file, or one to create";
    return std::nullopt;
  }
  // `writer` now owns the descriptor, so the error return below needs no close().
  PoseLogWriter writer(fd, name);
  if (ftruncate(fd, 0) != 0 || !writer.writeAll(kHeader)) {
    error = "cannot write to " + quoted + " (" + std::strerror(errno) + ")";
    return std::nullopt;
  }
  return writer;
}

PoseLogWriter::PoseLogWriter(int fd, std::string path) : d_fd(fd), d_path(std::move(path)) {}

PoseLogWriter::PoseLogWriter(PoseLogWriter&& other) noexcept { *this = std::move(other); }

PoseLogWriter& PoseLogWriter::operator=(PoseLogWriter&& other) noexcept {
  if (this != &other) {
    if (d_fd >= 0) ::close(d_fd);
    d_fd = std::exchange(other.d_fd, -1);
    d_path = std::move(other.d_path);
    d_failed = other.d_failed;
  }
  return *this;
}

PoseLogWriter::~PoseLogWriter() {
  if (d_fd >= 0) ::close(d_fd);
}

std::string PoseLogWriter::line(const struct timeval& stamp, const Pose& pose) {
  const Eigen::Quaterniond& q = pose.orientation;
  return std::to_string(static_cast<long long>(stamp.tv_sec)) + "," +
         std::to_string(static_cast<long long>(stamp.tv_usec)) + "," + number(pose.position.x()) + "," +
         number(pose.position.y()) + "," + number(pose.position.z()) + "," + number(q.x()) + "," + number(q.y()) + "," +
         number(q.z()) + "," + number(q.w()) + "\n";
}

void PoseLogWriter::takePose(const struct timeval& stamp, const Pose& pose) {
  if (!writing()) return;
  if (writeAll(line(stamp, pose))) return;
  // A failed write may leave part of a line in the file; as nothing follows it, no later pose is
  // joined to that part.
  d_failed = true;
  nodvane::writeDiagnosticLine("pose log: cannot write to " + nodvane::quotedArgument(d_path) + " (" +
                               std::strerror(errno) + "); no more poses are written to it");
}

bool PoseLogWriter::writeAll(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(d_fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A return of 0 sets no errno, so a reason is supplied for the caller's message. Counting it
      // as a failure also keeps the loop from spinning without progress.
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}
