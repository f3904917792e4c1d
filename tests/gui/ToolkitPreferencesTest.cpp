// The toolkit's preference files: the form check against what FLTK itself
// writes and against the lines that crash its reader, the path FLTK takes
// for the user's file, and the guard keeping FLTK off a bad file while HOME
// stays what it was (gui/PreferencesFileCheck.h, gui/ToolkitPreferencesGuard.h).
#include <FL/Fl.H>
#include <FL/Fl_Preferences.H>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>

#include "gui/PreferencesFileCheck.h"
#include "gui/ToolkitPreferencesGuard.h"
#include "tests/gui/GuiTestSupport.h"

// Gives access to the "NAME=value" entries themselves; getenv() returns only a pointer to the
// value part.
extern char** environ;

namespace {

const char* const kHeader = "; FLTK preferences file format 1.0\n; vendor: fltk.org\n; application: fltk\n";

// HOME set to `value` for the test's span, then back to the entry it was.
class HomeFor {
 public:
  // Keeps the pointer to the entry, not a copy of its text, so that the destructor can put the
  // very same string back. The rfind from position 0 matches only at the start, so an entry such
  // as "MYHOME=/x" is passed over.
  explicit HomeFor(const std::string& value) {
    for (char** e = environ; e && *e; ++e)
      if (std::string(*e).rfind("HOME=", 0) == 0) entry = *e;
    setenv("HOME", value.c_str(), 1);
  }
  // putenv() places the given pointer in the environment without copying, so a later
  // getenv("HOME") returns the same address as before the test. If HOME was not set at first, it
  // is removed again.
  ~HomeFor() {
    if (entry)
      putenv(entry);
    else
      unsetenv("HOME");
  }
  // Null when the environment had no HOME. The string belongs to the environment and is not freed
  // here.
  char* entry = nullptr;
};

TEST(PreferencesFileCheck, AcceptsWhatFltkWrites) {
  TempDir dir;
  {
    // The inner scope ends the preferences objects before the file is read, so the check sees a
    // finished file.
    Fl_Preferences prefs(dir.path.c_str(), "fltk.org", "fltk");
    Fl_Preferences options(prefs, "options");
    options.set("FNFCUsesGTK", 0);
    options.set("long", std::string(300, 'a').c_str());  // continued on "+" lines
    options.set("escaped", "tab\tnew\nline \x01 \xc3\xa9 back\\slash");
    options.set("empty", "");
    // The slash makes two nested groups, one with a space and one with non-ASCII letters in its
    // name, both of which the check must accept.
    Fl_Preferences deeper(options, "sub dir/d\xc3\xa9j\xc3\xa0");
    deeper.set("x", 1.5);
    Fl_Preferences favourites(prefs, "favorites");
    favourites.set("favorite00", "/home/someone/with: colon/");
    prefs.flush();
  }
  const std::string file = dir.file("fltk.prefs");
  ASSERT_NE(readFile(file).find("\n+"), std::string::npos) << "a continuation line to check";
  EXPECT_EQ(PreferencesFileCheck::problem(file), "") << readFile(file);
}

TEST(PreferencesFileCheck, FormTable) {
  struct Case {
    const char* what;
    std::string body;     // after the three comment lines
    const char* problem;  // expected part of the answer; "" for none
  };
  // The last row sits just over the limit: "k:" and 999 letters make a line of 1001 characters.
  const Case cases[] = {
      {"nothing after the header", "", ""},
      {"the root group, entries, a key alone", "[.]\n\nk:v\nkey\n[./a/b c]\nx:1\n", ""},
      {"continuations", "k:v\n+more\n+and more\n", ""},
      {"CR LF line ends, no final line end", "[./a]\r\nk:v\r\n+w", ""},
      {"a tab and UTF-8", "[./d\xc3\xa9j\xc3\xa0]\nk\t:\xe2\x82\xac\xf0\x9f\x98\x80\n", ""},
      {"an empty group", "[]\n:\n", "line 4 names no group"},
      {"a group above the root", "[./../..]\nx:1\n", "line 4 names no group"},
      {"a group not below the root", "[options/../../x]\nFNFCUsesGTK:0\n", "line 4 names no group"},
      {"a group climbing back", "[./options/..]\n", "line 4 names no group"},
      {"an empty name", "[./a//b]\n", "line 4 names no group"},
      {"a trailing slash", "[./a/]\n", "line 4 names no group"},
      {"a dot name", "[./.]\n", "line 4 names no group"},
      {"no closing bracket", "[./a\n", "line 4 names no group"},
      {"text after the bracket", "[./a]x\n", "line 4 names no group"},
      {"a bracket inside", "[./a]b]\n", "line 4 names no group"},
      {"an entry without a name", "[.]\n:\n", "line 5 is an entry without a name"},
      {"a continuation first", "+x\n", "line 4 continues a value"},
      {"a continuation after a group", "k:v\n[./a]\n+x\n", "line 6 continues a value"},
      {"a continuation after a key alone", "key\n+x\n", "line 5 continues a value"},
      {"a continuation after a blank line", "k:v\n\n+x\n", "line 6 continues a value"},
      {"a NUL byte", std::string("k:v\0w\n", 6), "line 4 holds bytes that are not printable"},
      {"a control byte", "k:\x01\n", "line 4 holds bytes that are not printable"},
      {"a lone CR", "k:v\rw\n", "line 4 holds bytes that are not printable"},
      {"a stray byte", "k:\xff\n", "line 4 holds bytes that are not printable"},
      {"an overlong UTF-8 form", "k:\xc0\xaf\n", "line 4 holds bytes that are not printable"},
      {"a cut UTF-8 sequence", "k:\xe2\x82\n", "line 4 holds bytes that are not printable"},
      {"a UTF-16 surrogate", "k:\xed\xa0\x80\n", "line 4 holds bytes that are not printable"},
      {"a line longer than FLTK's buffer", "k:" + std::string(999, 'v') + "\n", "line 4 is longer than 1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string answer = PreferencesFileCheck::formProblem(kHeader + c.body);
    // A good body needs exactly the empty answer; for a bad one the rest of the message may vary.
    if (*c.problem)
      EXPECT_NE(answer.find(c.problem), std::string::npos) << answer;
    else
      EXPECT_EQ(answer, "");
  }
  // An empty text, or one that ends within the header, is accepted as long as the lines it has are
  // comments.
  EXPECT_EQ(PreferencesFileCheck::formProblem(""), "");
  EXPECT_EQ(PreferencesFileCheck::formProblem("; only a comment"), "");
  const std::string sixLines = "[./../..]\nx:1\n[]\n:\n[options/../../x]\nFNFCUsesGTK:0\n";
  EXPECT_NE(PreferencesFileCheck::formProblem(sixLines).find("line 1 is no comment"), std::string::npos);
  // A blank line does not count as a comment, so the header is one line short here.
  EXPECT_NE(PreferencesFileCheck::formProblem("; a\n; b\n\n").find("line 3 is no comment"), std::string::npos);
}

TEST(PreferencesFileCheck, WhatIsNoRegularFileOrTooLarge) {
  TempDir dir;
  EXPECT_EQ(PreferencesFileCheck::problem(dir.file("missing")), "") << "FLTK reads nothing there either";
  // Opening a FIFO for reading normally blocks until a writer comes, so a check that opened it
  // that way would hang here instead of answering.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  EXPECT_EQ(PreferencesFileCheck::problem(dir.file("fifo")), "not a regular file");
  EXPECT_EQ(PreferencesFileCheck::problem(dir.path), "not a regular file");
  // The loop adds 4 bytes at a time and stops on the first size over the limit, so the file is at
  // most 4 bytes too large.
  std::string large = kHeader;
  while (large.size() <= PreferencesFileCheck::kLargestFile) large += "k:v\n";
  writeFile(dir.file("large"), large);
  EXPECT_EQ(PreferencesFileCheck::problem(dir.file("large")), "larger than 256 KiB");
  large.resize(PreferencesFileCheck::kLargestFile - 4);
  // Cuts back to the last whole line, which leaves the file a few bytes under the limit and well
  // formed, so that size alone decides between the two answers.
  large.resize(large.rfind('\n') + 1);
  writeFile(dir.file("large"), large);
  EXPECT_EQ(PreferencesFileCheck::problem(dir.file("large")), "");
  // The fixed seed gives the same noise on each run. Only some problem is expected, since which
  // rule fails first depends on the bytes.
  std::mt19937 generator(1);
  std::string noise(64 * 1024, '\0');
  for (char& b : noise) b = static_cast<char>(generator() & 0xff);
  writeFile(dir.file("noise"), noise);
  EXPECT_NE(PreferencesFileCheck::problem(dir.file("noise")), "");
}

// Where FLTK itself writes the user's file is where the guard looks.
TEST(ToolkitPreferencesGuard, LooksWhereFltkKeepsTheUsersFile) {
  TempDir dir;
  // HOME with and without a final slash must give the same path, with a single slash before
  // ".fltk".
  for (const std::string& home : {dir.path, dir.path + "/"}) {
    SCOPED_TRACE(home);
    HomeFor set(home);
    {
      // The object writes its file when it is destroyed, so the scope must close before the file
      // is looked for.
      Fl_Preferences prefs(Fl_Preferences::USER, "fltk.org", "probe");
      prefs.set("k", 1);
    }
    const std::string file = ToolkitPreferencesGuard::userFile("probe");
    EXPECT_EQ(file, dir.path + "/.fltk/fltk.org/probe.prefs");
    EXPECT_EQ(access(file.c_str(), F_OK), 0);
    // Removed so that the second round finds a file only if FLTK wrote it again.
    unlink(file.c_str());
  }
}

// A bad options file: one line, FLTK's options keep their defaults although
// the file asks otherwise before its bad line, HOME is the same entry again.
TEST(ToolkitPreferencesGuard, KeepsFltkOffABadOptionsFileAndGivesHomeBack) {
  TempDir dir;
  const std::string folder = dir.path + "/.fltk/fltk.org";
  ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
  writeFile(folder + "/fltk.prefs", std::string(kHeader) + "[./options]\nFNFCUsesGTK:0\n[]\nk:v\n");
  HomeFor set(dir.path);
  // Taken after HomeFor has set the variable, so this is the address of the test's own entry.
  const char* before = getenv("HOME");
  testing::internal::CaptureStderr();
  ToolkitPreferencesGuard::keepToolkitOffBadFiles();
  // The second call must add no second message and must leave HOME alone as well; the captured
  // text is compared whole.
  ToolkitPreferencesGuard::keepToolkitOffBadFiles();
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors, "Toolkit preferences file " + folder +
                        "/fltk.prefs: line 6 names no group inside the file (groups are \"[.]\" or \"[./name/...]\"); "
                        "not read (the toolkit's defaults apply instead): fix or remove the file\n");
  // Compares the two addresses, not the texts: an equal value in a newly made entry would fail.
  EXPECT_EQ(getenv("HOME"), before) << "the environment's own entry again";
  // FLTK loads its options on the first request for one and keeps them, so the guard has to come
  // before this call.
  EXPECT_TRUE(Fl::option(Fl::OPTION_FNFC_USES_GTK)) << "FLTK read the bad file";
  EXPECT_NE(readFile(folder + "/fltk.prefs").find("[]\nk:v\n"), std::string::npos) << "left as it was";
}

}  // namespace
