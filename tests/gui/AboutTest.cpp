#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "gui/GUIManager.h"
#include "gui/NodvaneGUI.h"
#include "gui/launchWebAddress.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/FakeController.h"
#include "vrpn/vrpn_Shared.h"

namespace {

std::string labelOf(const Fl_Widget* w) { return w->label() ? w->label() : "<none>"; }

// What the system's package database says of the cwiid library.
std::string cwiidPackageVersion() {
  FILE* p = popen("dpkg-query -W -f='${Version}' libcwiid1 2>/dev/null", "r");
  if (!p) return "";
  char buffer[128] = {0};
  size_t n = fread(buffer, 1, sizeof buffer - 1, p);
  pclose(p);
  return std::string(buffer, n);
}

// Finds a button of `window` by its label, anywhere below it.
Fl_Widget* findByLabel(Fl_Group* group, const std::string& label) {
  for (int i = 0; i < group->children(); ++i) {
    Fl_Widget* c = group->child(i);
    if (c->label() && label == c->label()) return c;
    if (Fl_Group* g = c->as_group())
      if (Fl_Widget* found = findByLabel(g, label)) return found;
  }
  return nullptr;
}

// A stand-in "xdg-open" first on PATH that logs its argument count and its
// arguments, one run per line.
class StandInOpener {
 public:
  StandInOpener() : oldPath(getenv("PATH") ? getenv("PATH") : "") {
    log = dir.file("opened.log");
    std::string script = dir.file("xdg-open");
    writeFile(script, "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" >> '" + log + "'\necho >> '" + log + "'\n");
    chmod(script.c_str(), 0755);
    setenv("PATH", (dir.path + ":" + oldPath).c_str(), 1);
  }
  ~StandInOpener() { setenv("PATH", oldPath.c_str(), 1); }
  // The log once `lines` runs finished (or what is there after 5 s).
  std::string waitForRuns(int lines) {
    pumpUntil(
        [&] {
          std::string s = readFile(log);
          return std::count(s.begin(), s.end(), '\n') >= lines;
        },
        5.0);
    return readFile(log);
  }
  TempDir dir;
  std::string log;

 private:
  std::string oldPath;
};

class AboutTest : public GuiTest {};

TEST_F(AboutTest, VersionLabelsShowPlaceholdersUntilTheMainWindowIsShown) {
  NodvaneGUI* w = manager->mainWindow;
  EXPECT_EQ(labelOf(w->versionLabel), "Version X.XX");
  EXPECT_EQ(labelOf(w->vrpnVersionLabel), "vrpn: ver. XX.XX");
  EXPECT_EQ(labelOf(w->wiiuseVersionLabel), "cwiid version X.XX");
  EXPECT_EQ(labelOf(w->fltkVersionLabel), "FLTK version X.XX");

  manager->showMainWindow();
  EXPECT_EQ(labelOf(w->versionLabel), "Version 1.1.0");
  // Our layer's version, beginning with the cookie it really sends.
  EXPECT_EQ(labelOf(w->vrpnVersionLabel).rfind(vrpn_MAGIC, 0), 0u) << labelOf(w->vrpnVersionLabel);
  EXPECT_EQ(labelOf(w->vrpnVersionLabel), std::string("vrpn: ver. ") + vrpn_version_string());
  std::string cwiid = cwiidPackageVersion();
  ASSERT_FALSE(cwiid.empty());
  EXPECT_EQ(labelOf(w->wiiuseVersionLabel), "cwiid: version " + cwiid);
  int api = Fl::api_version();  // e.g. 10308 for 1.3.8
  EXPECT_EQ(labelOf(w->fltkVersionLabel), "FLTK: version " + std::to_string(api / 10000) + "." +
                                              std::to_string(api / 100 % 100) + "." + std::to_string(api % 100));
  // The labels point at the strings the window keeps.
  EXPECT_EQ(w->versionLabel->label(), w->versionInfo.programVersion.c_str());
  EXPECT_EQ(w->fltkVersionLabel->label(), w->versionInfo.fltkVersion.c_str());
}

TEST_F(AboutTest, LaunchWebAddressRunsOneOpenerWithTheAddressAsOneArgument) {
  StandInOpener opener;
  TempDir scratch;
  const std::string address = "file:///tmp/a b;touch " + scratch.file("pwned") + " $(id) 'q\" `x`";
  EXPECT_TRUE(launchWebAddress(address));
  std::string log = opener.waitForRuns(1);
  EXPECT_EQ(log, "1|" + address + "|\n");
  // The ended opener is reaped by the toolkit's loop: no child is left.
  // (WNOWAIT: looking must not reap it.)
  EXPECT_TRUE(pumpUntil(
      [] {
        siginfo_t info;
        return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
      },
      3.0));
  EXPECT_EQ(readFile(opener.log), log) << "exactly one run";
  EXPECT_FALSE(std::filesystem::exists(scratch.file("pwned")));
}

// The opener (and the browser it starts, which may outlive the program)
// gets standard input, output and error only: no socket, device or pipe of
// the program, whether or not it was opened close-on-exec.
TEST_F(AboutTest, LaunchWebAddressHandsTheOpenerNoDescriptorBeyondTheStandardThree) {
  TempDir dir;
  std::string log = dir.file("fds.log");
  std::string script = dir.file("xdg-open");
  writeFile(script, "#!/bin/sh\nls /proc/$$/fd > '" + log + ".part'\nmv '" + log + ".part' '" + log + "'\n");
  chmod(script.c_str(), 0755);
  std::string oldPath = getenv("PATH");
  setenv("PATH", (dir.path + ":" + oldPath).c_str(), 1);
  int inherited = open("/dev/null", O_RDONLY);  // no close-on-exec
  ASSERT_GT(inherited, 2);
  bool started = launchWebAddress("file:///nothing");
  setenv("PATH", oldPath.c_str(), 1);
  close(inherited);
  ASSERT_TRUE(started);
  ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(log); }, 5.0));
  std::vector<std::string> fds;
  std::string listing = readFile(log);
  for (size_t at = 0; at < listing.size();) {
    size_t end = listing.find('\n', at);
    if (end == std::string::npos) end = listing.size();
    fds.push_back(listing.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_GE(fds.size(), 3u) << listing;
  EXPECT_EQ(std::count(fds.begin(), fds.end(), std::to_string(inherited)), 0) << listing;
}

TEST_F(AboutTest, LaunchWebAddressWithoutAnOpenerFails) {
  TempDir empty;
  std::string oldPath = getenv("PATH");
  setenv("PATH", empty.path.c_str(), 1);
  bool started = launchWebAddress("file:///nothing");
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_FALSE(started);
}

TEST_F(AboutTest, AddressButtonOpensTheShippedReadme) {
  StandInOpener opener;
  manager->showMainWindow();
  std::string address = NodvaneGUI::webAddress();
  ASSERT_EQ(address.rfind("file://", 0), 0u);
  EXPECT_TRUE(std::filesystem::exists(address.substr(7))) << address;
  EXPECT_EQ(address.substr(address.size() - 9), "README.md");
  Fl_Widget* button = findByLabel(manager->mainWindow, address);
  ASSERT_NE(button, nullptr);
  button->do_callback();
  EXPECT_EQ(opener.waitForRuns(1), "1|" + address + "|\n");
}

TEST_F(AboutTest, LicencesWindowIsModalAndShownOneAtATime) {
  manager->showMainWindow();
  NodvaneGUI* w = manager->mainWindow;
  Fl_Widget* button = findByLabel(w, "Show Copyright and License Details");
  ASSERT_NE(button, nullptr);
  button->do_callback();
  Fl_Double_Window* first = w->licencesWindow;
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->shown());
  EXPECT_TRUE(first->modal());
  EXPECT_EQ(labelOf(first), "Licenses");
  EXPECT_EQ(first->w(), 712);
  EXPECT_EQ(first->h(), 655);
  EXPECT_EQ(first->parent(), nullptr);
  std::vector<std::string> groups;
  for (int i = 0; i < first->children(); ++i) groups.push_back(labelOf(first->child(i)));
  EXPECT_EQ(groups, (std::vector<std::string>{"Nodvane", "VRPN", "FLTK, Fl_Native_File_Chooser", "CWiid"}));

  // While it is open, the main window ignores clicks.
  w->setRunning(false);
  click(w->startStopButton);
  EXPECT_EQ(controller->calls.size(), 0u);

  first->do_callback();  // the window system's close
  EXPECT_FALSE(first->shown());
  button->do_callback();
  ASSERT_NE(w->licencesWindow, nullptr);
  EXPECT_TRUE(w->licencesWindow->shown());
  int shownLicences = 0;
  for (Fl_Window* win = Fl::first_window(); win; win = Fl::next_window(win))
    if (labelOf(win) == "Licenses") ++shownLicences;
  EXPECT_EQ(shownLicences, 1);
}

}  // namespace
