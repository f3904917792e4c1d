// A path read only when it is a regular file: what each kind of path gives,
// and that a named pipe nobody writes to is refused at once, not waited on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <istream>
#include <iterator>
#include <memory>
#include <string>

#include "base/RegularFile.h"
#include "tests/support/TempDir.h"

namespace {

using State = nodvane::RegularFile::State;

TEST(RegularFile, EachKindOfPath) {
  TempDir dir("nodvane-regularfile");
  ASSERT_FALSE(dir.path.empty());
  const std::string file = dir.file("data.txt");
  std::ofstream(file) << "first line\nsecond\n";
  const std::string link = dir.file("link");
  ASSERT_EQ(0, symlink(file.c_str(), link.c_str()));
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const std::string sub = dir.path + "/sub";
  ASSERT_EQ(0, mkdir(sub.c_str(), 0700));

  const struct {
    std::string path;
    State state;
    int openError;
    std::string reason;
    std::string content;
  } cases[] = {
      {file, State::Open, 0, "", "first line\nsecond\n"},
      {link, State::Open, 0, "", "first line\nsecond\n"},
      {fifo, State::NotRegular, 0, "a named pipe (FIFO), not a regular file", ""},
      {sub, State::NotRegular, 0, "a directory, not a regular file", ""},
      {"/dev/null", State::NotRegular, 0, "a device, not a regular file", ""},
      {dir.path + "/missing", State::CannotOpen, ENOENT, "no such file", ""},
      {file + "/below-a-file", State::CannotOpen, ENOTDIR, "", ""},
  };
  for (const auto& c : cases) {
    // Opened and read on a thread of its own: should it wait for a writer of
    // the pipe, the test opens one to end the wait and fails.
    std::unique_ptr<nodvane::RegularFile> kept;
    std::string content;
    auto reading = std::async(std::launch::async, [&] {
      kept = std::make_unique<nodvane::RegularFile>(c.path);
      std::istream in(kept.get());
      content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    });
    if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << c.path << ": waited for a writer";
      close(open(c.path.c_str(), O_WRONLY | O_NONBLOCK));
      reading.wait();
    }
    const nodvane::RegularFile& opened = *kept;
    EXPECT_EQ(c.state, opened.state()) << c.path;
    EXPECT_EQ(c.state == State::Open, opened.isOpen()) << c.path;
    EXPECT_EQ(c.openError, opened.openError()) << c.path;
    if (c.openError == ENOTDIR)
      EXPECT_FALSE(opened.reason().empty()) << "the system's words for the error";
    else
      EXPECT_EQ(c.reason, opened.reason()) << c.path;
    EXPECT_EQ(c.content, content) << c.path;
  }
  rmdir(sub.c_str());
}

}  // namespace
