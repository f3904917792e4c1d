// Saving keeps what the file is: the safe replacement (a new file renamed
// over the old) where it keeps name, owner and group, and a rewrite in place
// where only that does (gui/replaceFile.h).
//
// The cases that need a user who may not do everything (a folder the user
// may not write in; another user's file) run in a child process as the user
// "nobody" when the tests run as root, for whom a read-only folder is no
// obstacle; otherwise as the user running the tests.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gui/replaceFile.h"
#include "tests/gui/GuiTestSupport.h"

namespace {

const uid_t nobody = 65534;
const gid_t nogroup = 65534;

struct stat statOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info;
}

int entriesIn(const std::string& folder) {
  int n = 0;
  for (auto& e : std::filesystem::directory_iterator(folder)) (void)e, ++n;
  return n;
}

// Runs `save` as a user without root's powers: in a child process as
// "nobody" when this process is root, else here. True when it returned true;
// its error goes to standard error.
bool saveUnprivileged(const std::function<bool(std::string&)>& save) {
  auto run = [&] {
    std::string error;
    bool ok = save(error);
    if (!ok) std::fprintf(stderr, "replaceFile: %s\n", error.c_str());
    return ok;
  };
  if (geteuid() != 0) return run();
  pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(nogroup) != 0 || setuid(nobody) != 0) _exit(3);
    _exit(run() ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The sizes of the file at `path` that a reader could find while `save`
// runs: `save` runs in a child process stopped at the entry and at the exit
// of each of its system calls, and at each stop this process looks at the
// file. `traced` false (and nothing seen) when this system lets no process
// trace its child; `saved` whether `save` returned true.
std::vector<off_t> sizesSeenDuring(const std::string& path, const std::function<bool()>& save, bool& traced,
                                   bool& saved) {
  std::vector<off_t> sizes;
  traced = saved = false;
  pid_t child = fork();
  if (child == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(3);
    raise(SIGSTOP);
    _exit(save() ? 0 : 1);
  }
  if (child < 0) return sizes;
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return sizes;
  traced = true;
  auto data = [](long value) { return reinterpret_cast<void*>(value); };
  ptrace(PTRACE_SETOPTIONS, child, nullptr, data(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
  int pending = 0;  // a signal of the child's own, passed on
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, child, nullptr, data(pending)) != 0) break;
    if (waitpid(child, &status, 0) != child || WIFEXITED(status) || WIFSIGNALED(status)) break;
    pending = 0;
    if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
      struct stat info {};
      sizes.push_back(stat(path.c_str(), &info) == 0 ? info.st_size : -1);
    } else {
      pending = WSTOPSIG(status);
    }
  }
  saved = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return sizes;
}

class ReplaceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Traversable by "nobody" too.
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
  }
  TempDir dir;
};

TEST_F(ReplaceFile, ASingleNameIsReplacedByANewFileWithTheOldPermissions) {
  const std::string file = dir.file("a.nodvaneconfig");
  writeFile(file, "old\n");
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  const ino_t before = statOf(file).st_ino;
  std::string error;
  ASSERT_TRUE(replaceFile(file, "new contents\n", error)) << error;
  EXPECT_EQ(readFile(file), "new contents\n");
  EXPECT_NE(statOf(file).st_ino, before) << "the safe way: a new file renamed over the old";
  EXPECT_EQ(statOf(file).st_mode & 07777, 0640u);
  EXPECT_EQ(entriesIn(dir.path), 1);

  const std::string fresh = dir.file("new.nodvaneconfig");
  ASSERT_TRUE(replaceFile(fresh, "x\n", error)) << error;
  EXPECT_EQ(readFile(fresh), "x\n");
}

TEST_F(ReplaceFile, AHardLinkKeepsSharingTheFile) {
  const std::string file = dir.file("a.nodvaneconfig"), other = dir.file("b.nodvaneconfig");
  writeFile(file, "old contents, longer than the new\n");
  ASSERT_EQ(link(file.c_str(), other.c_str()), 0);
  const ino_t before = statOf(file).st_ino;
  std::string error;
  ASSERT_TRUE(replaceFile(file, "new\n", error)) << error;
  EXPECT_EQ(readFile(other), "new\n");
  EXPECT_EQ(readFile(file), "new\n");
  EXPECT_EQ(statOf(file).st_ino, before);
  EXPECT_EQ(statOf(file).st_nlink, 2u);
  EXPECT_EQ(entriesIn(dir.path), 2) << "no temporary file is left behind";
}

// A reader never finds the file empty, nor shorter than the old record or
// the new, whichever is shorter: not while a rewrite in place goes on (a
// hard-linked file), nor while the safe way does (one name).
TEST_F(ReplaceFile, AReaderNeverFindsTheFileShorterThanARecordMeanwhile) {
  const std::string shortRecord = "NODVANECONFIG\nDONOTEDITBYHAND\n0.3\nHead7\n";
  const std::string longRecord = "NODVANECONFIG\nDONOTEDITBYHAND\n0.205\nTheTrackerOfTheLeftSeat\n";
  struct Case {
    const char* name;
    bool hardLinked;
    std::string before, after;
  };
  const Case cases[] = {
      {"in place, to a shorter record", true, longRecord, shortRecord},
      {"in place, to a longer record", true, shortRecord, longRecord},
      {"in place, to the same length", true, longRecord, longRecord},
      {"the safe way, to a shorter record", false, longRecord, shortRecord},
  };
  const std::string file = dir.file("a.nodvaneconfig"), other = dir.file("b.nodvaneconfig");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(other.c_str());
    writeFile(file, c.before);
    if (c.hardLinked) {
      ASSERT_EQ(link(file.c_str(), other.c_str()), 0);
    }
    bool traced = false, saved = false;
    const std::vector<off_t> sizes = sizesSeenDuring(
        file,
        [&] {
          std::string error;
          return replaceFile(file, c.after, error);
        },
        traced, saved);
    if (!traced) GTEST_SKIP() << "this system lets no process trace its child";
    EXPECT_TRUE(saved);
    ASSERT_FALSE(sizes.empty());
    const off_t shortest = static_cast<off_t>(std::min(c.before.size(), c.after.size()));
    for (size_t i = 0; i < sizes.size(); ++i)
      EXPECT_GE(sizes[i], shortest) << "at stop " << i << " of " << sizes.size();
    EXPECT_EQ(readFile(file), c.after);
    if (c.hardLinked) {
      EXPECT_EQ(readFile(other), c.after);
    }
  }
}

TEST_F(ReplaceFile, AWritableFileInAFolderNoFileCanBeCreatedInIsRewrittenInPlace) {
  const std::string folder = dir.file("read-only");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string file = folder + "/a.nodvaneconfig";
  writeFile(file, "old\n");
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  const ino_t before = statOf(file).st_ino;
  EXPECT_TRUE(saveUnprivileged([&](std::string& error) { return replaceFile(file, "new\n", error); }));
  EXPECT_EQ(readFile(file), "new\n");
  EXPECT_EQ(statOf(file).st_ino, before);
  EXPECT_EQ(entriesIn(folder), 1);
  // A new file there still cannot be made: that fails as before.
  EXPECT_FALSE(
      saveUnprivileged([&](std::string& error) { return replaceFile(folder + "/b.nodvaneconfig", "new\n", error); }));
  chmod(folder.c_str(), 0755);
}

TEST_F(ReplaceFile, RootKeepsTheOwnerAndGroupAndStillReplacesSafely) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  const std::string file = dir.file("theirs.nodvaneconfig");
  writeFile(file, "old\n");
  ASSERT_EQ(chown(file.c_str(), nobody, nogroup), 0);
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  const ino_t before = statOf(file).st_ino;
  std::string error;
  ASSERT_TRUE(replaceFile(file, "new\n", error)) << error;
  EXPECT_EQ(readFile(file), "new\n");
  struct stat after = statOf(file);
  EXPECT_EQ(after.st_uid, nobody);
  EXPECT_EQ(after.st_gid, nogroup);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_NE(after.st_ino, before) << "the safe way: a new file renamed over the old";
}

TEST_F(ReplaceFile, AnotherUsersFileSavedBySomeoneElseKeepsItsOwnerByARewriteInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a file of another user, which only root can make";
  // Root's file, writable by all, in a folder all may write in: "nobody"
  // can save it, but could not give a new file to root.
  ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
  const std::string file = dir.file("roots.nodvaneconfig");
  writeFile(file, "old\n");
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  const ino_t before = statOf(file).st_ino;
  EXPECT_TRUE(saveUnprivileged([&](std::string& error) { return replaceFile(file, "new\n", error); }));
  EXPECT_EQ(readFile(file), "new\n");
  struct stat after = statOf(file);
  EXPECT_EQ(after.st_uid, 0u);
  EXPECT_EQ(after.st_gid, 0u);
  EXPECT_EQ(after.st_ino, before);
  EXPECT_EQ(entriesIn(dir.path), 1) << "no temporary file is left behind";
}

TEST_F(ReplaceFile, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
  const std::string fifo = dir.file("pipe.nodvaneconfig");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  const std::string linked = dir.file("linked.nodvaneconfig");
  ASSERT_EQ(symlink(fifo.c_str(), linked.c_str()), 0);
  for (const std::string& target : {fifo, linked, dir.path}) {
    SCOPED_TRACE(target);
    std::string error;
    EXPECT_FALSE(replaceFile(target, "new\n", error));
    EXPECT_EQ(error, "not a regular file");
  }
  EXPECT_EQ(entriesIn(dir.path), 2);
}

TEST_F(ReplaceFile, AFailedRewriteInPlaceSaysTheFileMayBeIncomplete) {
  const std::string file = dir.file("a.nodvaneconfig"), other = dir.file("b.nodvaneconfig");
  writeFile(file, "old\n");
  ASSERT_EQ(link(file.c_str(), other.c_str()), 0);
  // Writes beyond 8 bytes fail (EFBIG), as on a full disk.
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = 8;
  void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  bool saved = replaceFile(file, "a record longer than eight bytes\n", error);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(saved);
  EXPECT_EQ(error, std::string(std::strerror(EFBIG)) +
                       " (the file was being rewritten in place and may now be incomplete: save it again)");
  EXPECT_EQ(statOf(other).st_nlink, 2u);
}

}  // namespace
