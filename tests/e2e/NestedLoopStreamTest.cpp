// The real program with its windows on the Xvfb display, its simulated Wii
// Remote reporting every 10 ms to a VRPN client on the lob path, while the
// toolkit runs a loop of its own that real input (xdotool) opened and holds
// for 3 s: the File menu, FLTK's alert, the native (GTK) file chooser and
// FLTK's own, and the licences window (a modal window, no loop of its own).
// Throughout, the client sees no gap longer than 50 ms between reports (by
// the kernel's receive times), and a second client, on the TCP path, that
// connects while the loop is open receives reports within 1 s. And SIGTERM,
// arriving while one of them is open, ends the program as it would without.
#include <FL/Fl_Preferences.H>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "e2e/harness/ClientSwarm.h"
#include "tests/e2e/ProgramRunner.h"
#include "tests/e2e/XWindows.h"
#include "tests/gui/GuiTestSupport.h"

namespace {

const double kHoldSeconds = 3.0;
const double kLongestGapMs = 50.0;
const int64_t kJoinMicros = 1000000;
const char* const kChooserTitle = "Open Nodvane Config File...";

// One run of the program, with the stream client and the windows found.
class Session {
 public:
  // `fltkChooser`: make FLTK show its own file chooser instead of GTK's (the
  // FNFCUsesGTK option in the user's FLTK preferences, under a HOME of the
  // test's own).
  explicit Session(bool fltkChooser) {
    display = xwin::open();
    const std::string home = dir.file("home");
    mkdir(home.c_str(), 0700);
    if (fltkChooser) {
      Fl_Preferences prefs((home + "/.fltk/fltk.org").c_str(), "fltk.org", "fltk");
      Fl_Preferences options(prefs, "options");
      options.set("FNFCUsesGTK", 0);
      prefs.flush();
    }
    program = std::make_unique<ProgramRunner>(builtProgram("gui/nodvane"), std::vector<std::string>{}, dir.path,
                                              std::map<std::string, std::string>{
                                                  {"NODVANE_HEADLESS", ""},
                                                  {"NODVANE_WIIMOTE", "sim"},
                                                  {"NODVANE_SIM_PATH", "figure-eight"},
                                                  {"NODVANE_SIM_ACCEL_NOISE", "2"},
                                                  {"NODVANE_SIM_CONNECT_DELAY", "0.2"},
                                                  {"HOME", home},
                                              });
  }
  // `name` in the settings folder under the test's HOME, made here: where
  // Open starts without a configuration file.
  std::string settingsFile(const std::string& name) {
    mkdir(dir.file("home/.config").c_str(), 0700);
    mkdir(dir.file("home/.config/nodvane").c_str(), 0700);
    return dir.file("home/.config/nodvane/" + name);
  }
  ~Session() {
    if (program && program->started()) {
      program->signal(SIGTERM);
      program->waitForExit(20);
    }
    program.reset();
    xwin::close(display);
  }

  // The program up (the startup window closed itself after a complete
  // start) and the stream client receiving.
  void start() {
    ASSERT_NE(display, nullptr) << "needs a display (run under Xvfb)";
    ASSERT_TRUE(program->started());
    mainWindow = xwin::waitFor(display, "Nodvane", 60);
    ASSERT_NE(mainWindow, 0u) << program->errors();
    const xwin::Window startup = xwin::waitFor(display, "Starting Tracking System...", 10);
    ASSERT_TRUE(startup == 0 || xwin::waitUntilUnmapped(display, startup, 60)) << "the chain did not come up\n"
                                                                               << program->errors();
    RawVrpnClient::Options lob;
    lob.path = RawVrpnClient::Path::Lob;
    swarm.add(lob);
    ASSERT_TRUE(swarm.connectAll(30)) << program->errors();
  }

  // Through the main window's File menu, "Reconfigure tracker...".
  bool showConfigWindow() {
    if ((configWindow = xwin::find(display, "Tracker Configuration"))) return true;
    if (!xwin::clickAt(mainWindow, 20, 12)) return false;
    for (int i = 0; i < 100 && !any([](const xwin::TopLevel& t) { return t.overrideRedirect; }); ++i) swarm.run(0.05);
    if (!xwin::clickAt(mainWindow, 40, 37)) return false;
    configWindow = xwin::waitFor(display, "Tracker Configuration", 10);
    return configWindow != 0;
  }

  std::vector<xwin::TopLevel> windows() const { return xwin::mapped(display); }
  bool any(const std::function<bool(const xwin::TopLevel&)>& match) const {
    for (const xwin::TopLevel& t : windows())
      if (match(t)) return true;
    return false;
  }

  _XDisplay* display = nullptr;
  TempDir dir;
  std::unique_ptr<ProgramRunner> program;
  ClientSwarm swarm{2};
  xwin::Window mainWindow = 0;
  xwin::Window configWindow = 0;
};

// A loop of the toolkit's: how real input opens it, whether it shows, how
// it is closed again.
struct NestedLoop {
  const char* what;
  std::function<bool(Session&)> open;
  std::function<bool(const Session&)> isOpen;
  std::function<bool(Session&)> close;
};

bool isMenu(const xwin::TopLevel& t) { return t.overrideRedirect; }
bool isChooser(const xwin::TopLevel& t) { return t.title == kChooserTitle; }
// FLTK's message box: an untitled window of FLTK's own (menus are override
// redirect).
bool isAlert(const xwin::TopLevel& t) { return t.title.empty() && t.windowClass == "Nodvane" && !t.overrideRedirect; }
bool isLicences(const xwin::TopLevel& t) { return t.title == "Licenses"; }

xwin::Window first(const Session& s, bool (*match)(const xwin::TopLevel&)) {
  for (const xwin::TopLevel& t : s.windows())
    if (match(t)) return t.id;
  return 0;
}

const NestedLoop fileMenu = {
    "the File menu held open",
    [](Session& s) { return xwin::clickAt(s.mainWindow, 20, 12); },
    [](const Session& s) { return s.any(isMenu); },
    [](Session& s) { return xwin::keyInto(s.mainWindow, "Escape"); },
};

const NestedLoop fileChooser = {
    "the configuration window's Open file chooser",
    [](Session& s) { return s.showConfigWindow() && xwin::keyInto(s.configWindow, "ctrl+o"); },
    [](const Session& s) { return s.any(isChooser); },
    [](Session& s) { return xwin::keyInto(first(s, isChooser), "Escape"); },
};

// Choosing a file that is no configuration (FLTK's chooser starts in the
// working directory, and the name typed completes its path) shows the alert
// "Could not load configuration from file ...".
const char* const kNotAConfig = "not-a-config.nodvaneconfig";
const NestedLoop alert = {
    "an alert",
    [](Session& s) {
      if (!fileChooser.open(s) || !s.swarm.runUntil([&] { return s.any(isChooser); }, 10)) return false;
      return xwin::xdotool({"mousemove", "--window", std::to_string(first(s, isChooser)), "300", "300", "type",
                            "--delay", "20", kNotAConfig}) &&
             xwin::xdotool({"key", "Return"});
    },
    [](const Session& s) { return s.any(isAlert); },
    [](Session& s) { return xwin::keyInto(first(s, isAlert), "Return"); },
};

const NestedLoop licences = {
    "the licences window",
    [](Session& s) {
      // The About tab, then its "Show Copyright and License Details" button
      // (while the modal configuration window is not shown).
      if (!xwin::clickAt(s.mainWindow, 140, 40)) return false;
      s.swarm.run(0.3);  // the tab shows its button
      return xwin::clickAt(s.mainWindow, 260, 510);
    },
    [](const Session& s) { return s.any(isLicences); },
    [](Session& s) { return xwin::keyInto(first(s, isLicences), "Escape"); },
};

// The longest time in [fromUs, toUs] without a report arriving at `client`
// (kernel receive times), the ends of the span included.
double longestSilenceMs(const RawVrpnClient& client, int64_t fromUs, int64_t toUs) {
  int64_t last = fromUs, longest = 0;
  for (const RawVrpnClient::Report& r : client.reports()) {
    if (r.kernelUs < fromUs || r.kernelUs > toUs) continue;
    longest = std::max(longest, r.kernelUs - last);
    last = r.kernelUs;
  }
  longest = std::max(longest, toUs - last);
  return static_cast<double>(longest) / 1000.0;
}

// Holds `loop` open for kHoldSeconds while the stream client receives, with
// a second client joining a second in; checks both.
void streamThrough(Session& s, const NestedLoop& loop, const std::function<void(Session&)>& whileOpen = nullptr) {
  SCOPED_TRACE(loop.what);
  s.swarm.run(0.3);
  ASSERT_TRUE(loop.open(s)) << "xdotool failed";
  ASSERT_TRUE(s.swarm.runUntil([&] { return loop.isOpen(s); }, 10)) << xwin::describe(s.windows());
  const int64_t opened = ClientSwarm::nowUs();
  if (whileOpen) whileOpen(s);
  s.swarm.run(1.0);
  RawVrpnClient::Options tcp;
  RawVrpnClient& late = s.swarm.add(tcp);
  const int64_t joined = ClientSwarm::nowUs();
  s.swarm.run(kHoldSeconds - 1.0);
  EXPECT_TRUE(loop.isOpen(s)) << "closed before its time: " << xwin::describe(s.windows());
  const int64_t closing = ClientSwarm::nowUs();
  ASSERT_TRUE(loop.close(s));
  EXPECT_TRUE(s.swarm.runUntil([&] { return !loop.isOpen(s); }, 10)) << xwin::describe(s.windows());
  s.swarm.run(0.3);

  EXPECT_LE(longestSilenceMs(*s.swarm.clients()[0], opened, closing), kLongestGapMs)
      << "the stream stopped while the loop ran";
  const ClientSwarm::Summary stream = s.swarm.summarize(opened, closing, {0});
  EXPECT_GE(static_cast<double>(stream.distinctStamps), 0.8 * static_cast<double>(closing - opened) / 10000.0)
      << "a report for (nearly) every 10 ms sample";
  ASSERT_FALSE(late.reports().empty()) << "the client that connected meanwhile got nothing: " << late.failure();
  EXPECT_LE(late.reports().front().kernelUs - joined, kJoinMicros);
}

TEST(NestedLoopStream, MenuNativeFileChooserAndLicencesWindowKeepTheStreamGoing) {
  Session s(false);
  ASSERT_NO_FATAL_FAILURE(s.start());
  streamThrough(s, fileMenu);
  streamThrough(s, licences);
  bool gtk = false;
  streamThrough(s, fileChooser, [&gtk](Session& session) {
    const xwin::Window dialog = first(session, isChooser);
    for (const xwin::TopLevel& t : session.windows())
      if (t.id == dialog) gtk = !xwin::isToolkitWindow(session.display, dialog);
  });
  if (!gtk) GTEST_SKIP() << "FLTK found no GTK here: its own chooser stood in for GTK's (the next test's case)";
}

TEST(NestedLoopStream, FltksOwnFileChooserAndAnAlertKeepTheStreamGoing) {
  Session s(true);
  {
    std::ofstream notAConfig(s.settingsFile(kNotAConfig));
    notAConfig << "hello\n";
  }
  ASSERT_NO_FATAL_FAILURE(s.start());
  streamThrough(s, fileChooser, [](Session& session) {
    const xwin::Window dialog = first(session, isChooser);
    for (const xwin::TopLevel& t : session.windows()) {
      if (t.id == dialog) {
        EXPECT_TRUE(xwin::isToolkitWindow(session.display, dialog)) << "FLTK's own chooser was asked for";
      }
    }
  });
  streamThrough(s, alert);
  EXPECT_TRUE(s.program->waitForError({std::string("Could not load configuration from  ") + s.dir.path}, 5))
      << s.program->errors();
}

// SIGTERM while the loop is open: the program ends with exit status 0, as
// it does without (GTK's file dialog is cancelled, FLTK's loops end with
// their windows hidden).
TEST(NestedLoopStream, SigtermEndsTheProgramWhileALoopIsOpen) {
  struct Case {
    const NestedLoop* loop;
    bool fltkChooser;
  };
  const Case cases[] = {
      {&fileMenu, false}, {&fileChooser, false}, {&licences, false}, {&fileChooser, true}, {&alert, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.loop->what) + (c.fltkChooser ? " (FLTK's chooser)" : ""));
    Session s(c.fltkChooser);
    {
      std::ofstream notAConfig(s.settingsFile(kNotAConfig));
      notAConfig << "hello\n";
    }
    ASSERT_NO_FATAL_FAILURE(s.start());
    ASSERT_TRUE(c.loop->open(s)) << "xdotool failed";
    ASSERT_TRUE(s.swarm.runUntil([&] { return c.loop->isOpen(s); }, 10)) << xwin::describe(s.windows());
    s.program->signal(SIGTERM);
    ASSERT_TRUE(s.program->waitForExit(10)) << "still running 10 s after SIGTERM: " << xwin::describe(s.windows());
    EXPECT_EQ(s.program->exitStatus(), 0) << s.program->errors();
    EXPECT_NE(s.program->errors().find("SIGTERM received: ending the program"), std::string::npos)
        << s.program->errors();
  }
}

}  // namespace
