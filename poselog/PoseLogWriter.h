#pragma once
#include <sys/time.h>

#include <optional>
#include <string>
#include <string_view>

#include "tracking/Pose.h"
#include "tracking/PoseSink.h"

// The pose log (nodvane --pose-log FILE): one CSV line per new pose, so that
// a user keeps what the tracker saw. The file starts with the header line
//   seconds,microseconds,x,y,z,qx,qy,qz,qw
// and each new pose adds
//   1700000000,250000,0.05,-0.03,0.9,0,0,0.069756473744125302,0.99756405025982420
// the stamp as the reports carry it (whole seconds and microseconds), the
// position in metres and the orientation quaternion, each number in the
// shortest decimal that reads back as the reported double (up to 17
// digits). Each line is written with one write() as soon as the pose comes:
// nothing is held back, so a reader sees every line while the program runs.
//
// The file is emptied when it is opened: it holds one run, whose first line
// is the header. A write that fails later (a full disk) is written to
// standard error once:
//   "pose log: cannot write to \"FILE\" (No space left on device); no more poses are written to it"
// and the log stops there; the tracker goes on.
//
// Threading: one owner thread; not thread-safe. Move-only (owns the file).
class PoseLogWriter : public PoseSink {
 public:
  static const char* const kHeader;

  // Opens (creates, or empties) the regular file `path` and writes the
  // header. Empty, with `error` worded for the user (the path quoted as
  // nodvane::quotedArgument quotes it), when it cannot be opened or created,
  // is not a regular file (a directory, a FIFO, a device: a FIFO is opened
  // without waiting for a reader and refused), or the header cannot be
  // written.
  static std::optional<PoseLogWriter> open(std::string_view path, std::string& error);

  PoseLogWriter(PoseLogWriter&& other) noexcept;
  PoseLogWriter& operator=(PoseLogWriter&& other) noexcept;
  ~PoseLogWriter();

  // Writes the line of one new pose (nothing after a failure).
  void takePose(const struct timeval& stamp, const Pose& pose) override;

  // The line `takePose` writes, with its '\n'.
  static std::string line(const struct timeval& stamp, const Pose& pose);
  // False once a write failed.
  bool writing() const { return d_fd >= 0 && !d_failed; }

 private:
  PoseLogWriter(int fd, std::string path);
  // The whole of `text`, retrying short writes; errno and false on failure.
  bool writeAll(const std::string& text);

  int d_fd = -1;
  std::string d_path;
  bool d_failed = false;
};
