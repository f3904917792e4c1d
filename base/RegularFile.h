#pragma once
// Reading a file that must be a regular file.
//
// A path that names a named pipe, a terminal or another device must not be
// read as a file: opening or reading it can block the caller (and so the
// program's one thread) until someone writes to it. RegularFile opens the path
// first, without blocking (O_NONBLOCK), close-on-exec and without taking a
// terminal as the controlling one, and then examines the descriptor it holds
// (fstat): what is read is exactly what was examined, so no other file can
// take the path's place between the check and the open. A symbolic link to a
// regular file counts as the file.
//
// The object is the stream buffer of the open file:
//   nodvane::RegularFile file(path);
//   if (file.isOpen()) { std::istream in(&file); ... }
// A read error ends the stream as the end of the file would. When the file
// is not open, reason() says why, for a message about the path.
//
// Not copyable; one thread at a time.

#include <streambuf>
#include <string>

namespace nodvane {

class RegularFile : public std::streambuf {
 public:
  enum class State {
    Open,        // a regular file, open for reading
    CannotOpen,  // the path could not be opened (missing, no permission, ...)
    NotRegular   // the path names a directory, a FIFO, a device or a socket
  };

  explicit RegularFile(const std::string& path);
  // Closes the file.
  ~RegularFile() override;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  State state() const { return openState; }
  bool isOpen() const { return openState == State::Open; }
  // CannotOpen: the error of the open (ENOENT, EACCES, ...). 0 otherwise.
  int openError() const { return openErrno; }
  // Why the path is not open, to follow "<path>: " in a message: "no such
  // file", "permission denied" or the system's words for another error of
  // the open; "a directory, not a regular file", "a named pipe (FIFO), not a
  // regular file", "a device, not a regular file" or "not a regular file".
  // Empty when the file is open.
  std::string reason() const;

 protected:
  int_type underflow() override;

 private:
  int descriptor;
  State openState;
  int openErrno;
  unsigned fileType;  // NotRegular: the S_IFMT bits of the file's mode
  char buffer[4096];
};

}  // namespace nodvane
