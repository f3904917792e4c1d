// The real program with its windows on the Xvfb display, under a HOME of the
// test's own whose FLTK preferences are bad: a file of group names that
// climb out of their tree, random bytes, a FIFO (each of which crashed or
// hung the program the first time the toolkit read it), and a bad file of
// FLTK's own file chooser beside a good options file that asks for that
// chooser. Each time the program keeps running, the configuration window and
// its file chooser open, and standard error names each bad file on one line.
#include <FL/Fl_Preferences.H>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/e2e/ProgramRunner.h"
#include "tests/e2e/XWindows.h"
#include "tests/gui/GuiTestSupport.h"

namespace {

const char* const kChooserTitle = "Open Nodvane Config File...";

// The six lines of group names that leave their tree, ending with the
// option that asks for FLTK's own chooser.
const char* const kClimbingGroups = "[./../..]\nx:1\n[]\n:\n[options/../../x]\nFNFCUsesGTK:0\n";

// 64 KiB from a fixed seed (one whose bytes crashed FLTK's reader).
std::string randomBytes() {
  std::mt19937 generator(1);
  std::string bytes(64 * 1024, '\0');
  for (char& b : bytes) b = static_cast<char>(generator() & 0xff);
  return bytes;
}

// What FLTK itself writes for the option "use FLTK's own file chooser".
void writeOwnChooserOption(const std::string& folder) {
  Fl_Preferences prefs(folder.c_str(), "fltk.org", "fltk");
  Fl_Preferences options(prefs, "options");
  options.set("FNFCUsesGTK", 0);
  prefs.flush();
}

int linesContaining(const std::string& text, const std::string& part) {
  int n = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (text.substr(start, end - start).find(part) != std::string::npos) ++n;
    start = end + 1;
  }
  return n;
}

struct Case {
  // Fills the folder of FLTK's preference files (HOME/.fltk/fltk.org).
  std::function<void(const std::string& folder)> prepare;
  // The files standard error must name once each; those it must not name.
  std::vector<std::string> badFiles;
  std::vector<std::string> goodFiles;
  // The chooser must be FLTK's own (the good options file asked for it).
  bool fltkChooser;
};

// The program under a HOME prepared as `c` says: the configuration window
// and its chooser open, the bad file is named once.
void runCase(const Case& c) {
  const std::unique_ptr<_XDisplay, void (*)(_XDisplay*)> display(xwin::open(), xwin::close);
  ASSERT_NE(display, nullptr) << "needs a display (run under Xvfb)";
  TempDir dir;
  const std::string home = dir.file("home");
  const std::string folder = home + "/.fltk/fltk.org";
  mkdir(home.c_str(), 0700);
  mkdir((home + "/.fltk").c_str(), 0700);
  mkdir(folder.c_str(), 0700);
  ASSERT_NO_FATAL_FAILURE(c.prepare(folder));
  ProgramRunner program(builtProgram("gui/nodvane"), {}, dir.path,
                        {{"NODVANE_HEADLESS", ""}, {"NODVANE_WIIMOTE", "sim"}, {"HOME", home}});
  ASSERT_TRUE(program.started());
  const xwin::Window main = xwin::waitFor(display.get(), "Nodvane", 60);
  ASSERT_NE(main, 0u) << program.errors();
  const xwin::Window startup = xwin::waitFor(display.get(), "Starting Tracking System...", 10);
  ASSERT_TRUE(startup == 0 || xwin::waitUntilUnmapped(display.get(), startup, 60)) << "the chain did not come up\n"
                                                                                   << program.errors();

  // File > Reconfigure tracker... (the menu's focus change was the toolkit's
  // first read of its options), then the window's Open chooser (Ctrl-O).
  ASSERT_TRUE(xwin::clickAt(main, 20, 12));
  for (int i = 0; i < 100; ++i) {
    bool menu = false;
    for (const xwin::TopLevel& t : xwin::mapped(display.get())) menu = menu || t.overrideRedirect;
    if (menu) break;
    usleep(50000);
  }
  ASSERT_TRUE(xwin::clickAt(main, 40, 37));
  const xwin::Window config = xwin::waitFor(display.get(), "Tracker Configuration", 10);
  ASSERT_NE(config, 0u) << "the configuration window did not open\n" << program.errors();
  ASSERT_TRUE(xwin::keyInto(config, "ctrl+o"));
  const xwin::Window chooser = xwin::waitFor(display.get(), kChooserTitle, 10);
  ASSERT_NE(chooser, 0u) << "the file chooser did not open\n" << program.errors();
  if (c.fltkChooser) {
    for (const xwin::TopLevel& t : xwin::mapped(display.get())) {
      if (t.id == chooser) {
        EXPECT_TRUE(xwin::isToolkitWindow(display.get(), chooser)) << "the good options file asked for FLTK's chooser";
      }
    }
  }
  // Escape closes the chooser. A dialog that has just been mapped may not
  // take keys yet (a busy machine builds GTK's dialog slowly), so the key is
  // sent again every 2 s until the chooser goes, five times at most.
  bool closed = false;
  for (int attempt = 0; attempt < 5 && !closed; ++attempt) {
    ASSERT_TRUE(xwin::keyInto(chooser, "Escape"));
    closed = xwin::waitUntilUnmapped(display.get(), chooser, 2);
  }
  EXPECT_TRUE(closed) << "Escape did not close the file chooser";

  EXPECT_FALSE(program.waitForExit(0.5)) << "the program ended\n" << program.errors();
  const std::string errors = program.errors();
  for (const std::string& bad : c.badFiles) EXPECT_EQ(linesContaining(errors, folder + "/" + bad), 1) << errors;
  for (const std::string& good : c.goodFiles) EXPECT_EQ(linesContaining(errors, folder + "/" + good), 0) << errors;
  EXPECT_NE(errors.find("fix or remove the file"), std::string::npos) << errors;
  program.signal(SIGTERM);
  EXPECT_TRUE(program.waitForExit(20));
  EXPECT_EQ(program.exitStatus(), 0) << program.errors();
}

void writeClimbingGroups(const std::string& file) { writeFile(file, kClimbingGroups); }

TEST(ToolkitPreferencesProgram, GroupsThatClimbOutOfTheirTree) {
  runCase({[](const std::string& folder) { writeClimbingGroups(folder + "/fltk.prefs"); },
           {"fltk.prefs"},
           {"filechooser.prefs", "printers.prefs"},
           false});
}

TEST(ToolkitPreferencesProgram, RandomBytes) {
  runCase({[](const std::string& folder) { writeFile(folder + "/fltk.prefs", randomBytes()); },
           {"fltk.prefs"},
           {"filechooser.prefs", "printers.prefs"},
           false});
}

TEST(ToolkitPreferencesProgram, Fifo) {
  runCase({[](const std::string& folder) { ASSERT_EQ(mkfifo((folder + "/fltk.prefs").c_str(), 0600), 0); },
           {"fltk.prefs"},
           {"filechooser.prefs", "printers.prefs"},
           false});
}

TEST(ToolkitPreferencesProgram, ABadChooserFileBesideAGoodOptionsFileThatAsksForThatChooser) {
  runCase({[](const std::string& folder) {
             writeOwnChooserOption(folder);
             writeClimbingGroups(folder + "/filechooser.prefs");
           },
           {"filechooser.prefs"},
           {"fltk.prefs", "printers.prefs"},
           true});
}

// FLTK's print support reads printers.prefs while the library loads, before
// main: the program hides HOME from it, gives HOME back first thing (the
// check of fltk.prefs, which follows HOME, still finds that bad file too).
TEST(ToolkitPreferencesProgram, ABadPrintersFileAndABadOptionsFile) {
  runCase({[](const std::string& folder) {
             writeClimbingGroups(folder + "/printers.prefs");
             ASSERT_EQ(mkfifo((folder + "/fltk.prefs").c_str(), 0600), 0);
           },
           {"printers.prefs", "fltk.prefs"},
           {"filechooser.prefs"},
           false});
}

// Without windows: nothing but the library's own read, which would crash
// or block even `nodvane --version`.
TEST(ToolkitPreferencesProgram, VersionDespiteABadPrintersFile) {
  struct Bad {
    std::function<void(const std::string& file)> prepare;
    const char* problem;
  };
  const Bad cases[] = {
      {[](const std::string& file) { writeClimbingGroups(file); },
       "line 1 is no comment (the file begins with three comment lines, each starting with ';')"},
      {[](const std::string& file) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }, "not a regular file"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.problem);
    TempDir dir;
    const std::string folder = dir.file(".fltk/fltk.org");
    mkdir(dir.file(".fltk").c_str(), 0700);
    mkdir(folder.c_str(), 0700);
    ASSERT_NO_FATAL_FAILURE(c.prepare(folder + "/printers.prefs"));
    ProgramRunner program(builtProgram("gui/nodvane"), {"--version"}, dir.path, {{"HOME", dir.path}});
    ASSERT_TRUE(program.waitForExit(20)) << "still running\n" << program.errors();
    EXPECT_EQ(program.exitStatus(), 0) << program.errors();
    EXPECT_NE(program.output().find("nodvane "), std::string::npos);
    EXPECT_EQ(program.errors(), "Toolkit preferences file " + folder + "/printers.prefs: " + c.problem +
                                    "; not read (the toolkit's defaults apply instead): fix or remove the file\n");
  }
}

}  // namespace
