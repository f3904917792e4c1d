/*
 * Drives the configuration window as a user would, by typing, clicking and running its menu items,
 * then checks the displayed fields, the calls recorded by the fake controller and the files on
 * disk. The fixture builds on GuiTest, takes the window from the manager and starts with an empty
 * call list. ScriptedChooser answers in place of a file dialog and keeps its last answer until a
 * test changes it, while AlertCatcher collects the alerts. Menu entry 1 opens a file and entry 2
 * saves one. Tests call showConfigWindow() before typing, because showing reloads the fields from
 * the configuration in force.
 */
#include <FL/Fl.H>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include "app/TrackingControl.h"
#include "config/ConfigFile.h"
#include "gui/GUIManager.h"
#include "gui/NodvaneConfigGUI.h"
#include "gui/NodvaneGUI.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/FakeController.h"

namespace {

// A tab separates the description from the pattern, as FLTK's native file chooser expects.
const std::string configFilter = "Nodvane Config Files\t*.nodvaneconfig";

// Expected file contents come from TrackerConfig's own stream operator, so the save tests follow
// its format and do not pin the text down themselves.
std::string record(float distance, const std::string& name) {
  std::ostringstream out;
  out << TrackerConfig(distance, name);
  return out.str();
}

class ConfigWindowTest : public GuiTest {
 protected:
  void SetUp() override {
    // The base set-up has to run first, since the lines below already use the manager and the
    // controller.
    GuiTest::SetUp();
    manager->showMainWindow();
    window = manager->configWindow;
    // Dropping whatever was recorded during start-up lets tests compare the whole list with the
    // calls they cause.
    controller->calls.clear();
  }
  bool saveActive() const { return NodvaneConfigGUI::saveMenuItem->active() != 0; }
  // The chooser answers `file`; the menu item runs the operation.
  void chooseAndPick(int menuEntry, const std::string& file) {
    // 0 means a file was picked; the cancel tests set 1. Those tests run the menu item directly,
    // because this helper would set the answer back to 0.
    ScriptedChooser::get().result = 0;
    ScriptedChooser::get().filename = file;
    // do_callback runs the operation without looking at whether the item is active, so this path
    // reaches Save even while it is withheld. Tests about withholding go through Ctrl+S or
    // saveActive() instead.
    NodvaneConfigGUI::menu[menuEntry].do_callback(window);
  }
  NodvaneConfigGUI* window = nullptr;
  TempDir dir;
};

TEST_F(ConfigWindowTest, ShowingPresentsTheConfigurationInForce) {
  controller->config = TrackerConfig(0.3f, "Head1");
  // Apply and Save are first put in the opposite of the expected state, so the checks fail if
  // showing the window leaves them alone.
  window->applyButton->activate();
  NodvaneConfigGUI::saveMenuItem->deactivate();
  manager->showConfigWindow();
  EXPECT_TRUE(window->shown());
  EXPECT_TRUE(window->modal());
  EXPECT_STREQ(window->distanceInput->input.value(), "30.0");
  EXPECT_STREQ(window->nameInput->value(), "Head1");
  EXPECT_FALSE(window->applyButton->active());
  EXPECT_TRUE(saveActive());
  EXPECT_STREQ(manager->mainWindow->trackerNameOutput->value(), "Head1");
  // The configuration holds 0.3 as a float and the display shows a hundred times that. 0.3f is
  // slightly above 0.3, so the product is compared with a tolerance.
  EXPECT_NEAR(manager->mainWindow->ledDistanceOutput->value(), 30.0, 1e-5);
}

TEST_F(ConfigWindowTest, EditsOfEitherFieldOfferApplyAndWithholdSave) {
  struct Edit {
    const char* what;
    std::function<void(NodvaneConfigGUI*)> type;
    std::function<bool(NodvaneConfigGUI*)> took;
  };
  const Edit edits[] = {
      {"name", [](NodvaneConfigGUI* w) { typeInto(w->nameInput, "Head2"); },
       [](NodvaneConfigGUI* w) { return std::string(w->nameInput->value()) == "Head2"; }},
      {"distance", [](NodvaneConfigGUI* w) { typeInto(&w->distanceInput->input, "25"); },
       [](NodvaneConfigGUI* w) { return w->distanceInput->value() == 25.0; }},
  };
  // Each round shows the window again, which disables Apply and enables Save, so the second edit
  // has to change both by itself and can't profit from the first.
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.what);
    manager->showConfigWindow();
    e.type(window);
    EXPECT_TRUE(e.took(window));
    EXPECT_TRUE(window->applyButton->active());
    EXPECT_FALSE(saveActive());
    // Ctrl+S reaches nothing while Save is withheld.
    pressCtrl(window, 's');
    EXPECT_EQ(ScriptedChooser::get().created, 0);
  }
  manager->refreshConfigDisplays();
  EXPECT_TRUE(saveActive());
  pressCtrl(window, 's');
  // The same key now creates the first chooser. This proves that the shortcut works, and so that
  // the count of 0 above came from Save being withheld.
  EXPECT_EQ(ScriptedChooser::get().created, 1);
  EXPECT_EQ(ScriptedChooser::get().kind, FileChooser::SaveFile);
}

TEST_F(ConfigWindowTest, ApplyingANameWithABlankRestoresTheFields) {
  manager->showConfigWindow();
  typeInto(window->nameInput, "Head 2");
  testing::internal::CaptureStderr();
  click(window->applyButton);
  std::string err = testing::internal::GetCapturedStderr();
  // Only the start of the message is compared, since the exception's own wording follows it. 0.205
  // is the distance in force, which was not edited.
  EXPECT_EQ(err.rfind("Could not create new configuration with parameters 0.205 and 'Head 2'\n"
                      "Exception details: ",
                      0),
            0u)
      << err;
  EXPECT_TRUE(window->shown());
  EXPECT_STREQ(window->nameInput->value(), "Tracker0");
  EXPECT_FALSE(window->applyButton->active());
  EXPECT_TRUE(saveActive());
  // The bad name is refused while the configuration is being built, before the controller is asked
  // to apply anything.
  EXPECT_TRUE(controller->calls.empty());
}

TEST_F(ConfigWindowTest, ApplyButtonAppliesTheTypedValues) {
  manager->showConfigWindow();
  typeInto(&window->distanceInput->input, "18.5");
  typeInto(window->nameInput, "Head2");
  click(window->applyButton);
  // This has to be an ASSERT because the next line reads element 0. The typed 18.5 reaches the
  // controller divided by a hundred, as 0.185.
  ASSERT_EQ(controller->calls.size(), 1u);
  EXPECT_EQ(controller->calls[0], "applyConfig 0.185 Head2");
  EXPECT_FALSE(window->applyButton->active());
  EXPECT_TRUE(saveActive());
}

TEST_F(ConfigWindowTest, ClosingWithUnappliedEditsShowsTheConfigurationInForceNextTime) {
  manager->showConfigWindow();
  typeInto(window->nameInput, "Unapplied");
  Fl_Widget* closeButton = nullptr;
  // The button is looked up by its label among the window's children. A label may be null, so that
  // is tested before a string is made from it.
  for (int i = 0; i < window->children(); ++i)
    if (window->child(i)->label() && std::string(window->child(i)->label()) == "Close") closeButton = window->child(i);
  ASSERT_NE(closeButton, nullptr);
  click(closeButton);
  EXPECT_FALSE(window->shown());
  // Closing leaves the typed text in the field; it is the next showing that replaces it.
  EXPECT_STREQ(window->nameInput->value(), "Unapplied");
  manager->showConfigWindow();
  EXPECT_STREQ(window->nameInput->value(), "Tracker0");
}

TEST_F(ConfigWindowTest, WhileShownTheMainWindowIgnoresClicks) {
  manager->mainWindow->setRunning(false);
  manager->showConfigWindow();
  click(manager->mainWindow->startStopButton);
  EXPECT_TRUE(controller->calls.empty());
  window->hide();
  // The same click now gets through, which shows that the modal window, and not a dead button,
  // swallowed the first one.
  click(manager->mainWindow->startStopButton);
  EXPECT_EQ(controller->calls, std::vector<std::string>{"startTracker"});
}

TEST_F(ConfigWindowTest, OpenAsksForOneExistingConfigFileAndCancelChangesNothing) {
  manager->showConfigWindow();
  typeInto(window->nameInput, "Unapplied");
  ScriptedChooser::get().result = 1;
  NodvaneConfigGUI::menu[1].do_callback(window);
  ScriptedChooser& c = ScriptedChooser::get();
  EXPECT_EQ(c.shown, 1);
  EXPECT_EQ(c.kind, FileChooser::OpenFile);
  EXPECT_EQ(c.title, "Open Nodvane Config File...");
  EXPECT_EQ(c.filter, configFilter);
  // Opening suggests no file name, unlike saving, which presets default.nodvaneconfig.
  EXPECT_FALSE(c.hadPreset);
  EXPECT_TRUE(controller->calls.empty());
  EXPECT_STREQ(window->nameInput->value(), "Unapplied");
  EXPECT_STREQ(manager->mainWindow->trackerNameOutput->value(), "Tracker0");
  EXPECT_NE(manager->fileChooser, nullptr);  // the chooser stays after its dialog
}

TEST_F(ConfigWindowTest, OpeningAGoodFileAppliesItAndRefreshes) {
  std::string file = dir.file("head.nodvaneconfig");
  // The file holds two fixed header lines, then the distance, then the name. 0.15 appears as
  // "15.0" in the window.
  writeFile(file, "NODVANECONFIG\nDONOTEDITBYHAND\n0.15\nHead3\n");
  manager->showConfigWindow();
  AlertCatcher alerts;
  chooseAndPick(1, file);
  EXPECT_EQ(controller->calls, std::vector<std::string>{"applyConfig 0.15 Head3"});
  EXPECT_STREQ(window->nameInput->value(), "Head3");
  EXPECT_STREQ(window->distanceInput->input.value(), "15.0");
  EXPECT_STREQ(manager->mainWindow->trackerNameOutput->value(), "Head3");
  EXPECT_TRUE(alerts.alerts.empty());
}

TEST_F(ConfigWindowTest, OpenFailuresAreReportedWithAnAlertNamingTheFile) {
  struct Case {
    const char* what;
    const char* fileName;
    const char* contents;  // null: the file does not exist
    bool applyResult;
    const char* alert;  // followed by the file name
    const char* firstErrorLine;
  };
  // The name with %s, %n and %d must appear letter for letter in the alert; if it were used as a
  // printf format, it would be expanded or write to memory.
  const Case cases[] = {
      {"not a config", "notes.txt", "hello\n", true, "Could not load configuration from file ",
       "Could not load configuration from  "},
      {"invalid distance", "far.nodvaneconfig", "NODVANECONFIG\nDONOTEDITBYHAND\n5\nT\n", true,
       "Could not load configuration from file ", "Could not load configuration from  "},
      {"missing", "gone.nodvaneconfig", nullptr, true, "Could not open configuration file ",
       "Could not open configuration file "},
      {"format characters in the name", "%s%n%d.nodvaneconfig", "junk", true, "Could not load configuration from file ",
       "Could not load configuration from  "},
      {"rejected", "ok.nodvaneconfig", "NODVANECONFIG\nDONOTEDITBYHAND\n0.15\nHead3\n", false,
       "Could not apply configuration from file ", "Could not apply new configuration from "},
  };
  // The "rejected" row must stay last, because the checks after the loop look at the configuration
  // it leaves behind. Each round restores the default configuration and the displays, so one row's
  // outcome can't hide another's.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    controller->calls.clear();
    controller->applyResult = c.applyResult;
    controller->config = TrackerConfig::defaults();
    manager->refreshConfigDisplays();
    std::string file = dir.file(c.fileName);
    if (c.contents) writeFile(file, c.contents);
    AlertCatcher alerts;
    testing::internal::CaptureStderr();
    chooseAndPick(1, file);
    std::string err = testing::internal::GetCapturedStderr();
    // Exactly one alert is required before the next line reads element 0.
    ASSERT_EQ(alerts.alerts.size(), 1u);
    EXPECT_TRUE(alerts.saw(std::string(c.alert) + file)) << alerts.alerts[0];
    EXPECT_EQ(err.rfind(std::string(c.firstErrorLine) + file, 0), 0u) << err;
  }
  // The rejected file's configuration is in force: the windows show it.
  EXPECT_STREQ(window->nameInput->value(), "Head3");
  EXPECT_STREQ(manager->mainWindow->trackerNameOutput->value(), "Head3");
}

// The flag is set inside a signal handler, hence volatile sig_atomic_t. It is at namespace scope
// because a lambda that captures variables can't be converted to the plain function pointer
// sa_handler takes.
volatile sig_atomic_t guardAlarmFired = 0;

// Opening a named pipe for reading waits for a writer that never comes; a
// directory holds no configuration. Both are refused at once, as a file that
// cannot be opened. (The alarm interrupts an open that waits, so a fault
// fails the test instead of hanging it.)
TEST_F(ConfigWindowTest, OpenRefusesWhatIsNotARegularFileWithoutWaiting) {
  std::string pipe = dir.file("pipe.nodvaneconfig");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  std::string directory = dir.file("folder.nodvaneconfig");
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  for (const std::string& target : {pipe, directory}) {
    SCOPED_TRACE(target);
    controller->calls.clear();
    struct sigaction onAlarm, old;
    std::memset(&onAlarm, 0, sizeof onAlarm);
    onAlarm.sa_handler = [](int) { guardAlarmFired = 1; };
    sigemptyset(&onAlarm.sa_mask);
    onAlarm.sa_flags = 0;  // no restart: the waiting open is interrupted
    ASSERT_EQ(sigaction(SIGALRM, &onAlarm, &old), 0);
    guardAlarmFired = 0;
    alarm(2);
    AlertCatcher alerts;
    testing::internal::CaptureStderr();
    chooseAndPick(1, target);
    std::string err = testing::internal::GetCapturedStderr();
    // The alarm is cancelled before the old handler returns. In the other order a late SIGALRM
    // could meet the default action, which ends the process.
    alarm(0);
    sigaction(SIGALRM, &old, nullptr);
    EXPECT_EQ(guardAlarmFired, 0) << "the open waited";
    ASSERT_EQ(alerts.alerts.size(), 1u);
    EXPECT_TRUE(alerts.saw("Could not open configuration file " + target + " for reading")) << alerts.alerts[0];
    EXPECT_EQ(err.rfind("Could not open configuration file " + target, 0), 0u) << err;
    EXPECT_TRUE(controller->calls.empty());
  }
}

TEST_F(ConfigWindowTest, SaveWritesTheConfigurationInForceNotTheFields) {
  controller->config = TrackerConfig(0.3f, "Head1");
  manager->showConfigWindow();
  // The edit makes the fields differ from the configuration in force, so the file contents show
  // which of the two was saved.
  typeInto(window->nameInput, "Unapplied");
  std::string file = dir.file("saved.nodvaneconfig");
  AlertCatcher alerts;
  chooseAndPick(2, file);
  ScriptedChooser& c = ScriptedChooser::get();
  EXPECT_EQ(c.kind, FileChooser::SaveFile);
  EXPECT_EQ(c.title, "Save Nodvane Config File...");
  EXPECT_EQ(c.filter, configFilter);
  EXPECT_EQ(c.preset, "default.nodvaneconfig");
  EXPECT_EQ(readFile(file), record(0.3f, "Head1"));
  EXPECT_TRUE(alerts.alerts.empty());
  // Nothing else is left beside it.
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path)) (void)e, ++entries;
  EXPECT_EQ(entries, 1);

  // Overwriting asks nothing and keeps the file's permissions.
  chmod(file.c_str(), 0640);
  controller->config = TrackerConfig(0.2f, "Head2");
  chooseAndPick(2, file);
  EXPECT_EQ(readFile(file), record(0.2f, "Head2"));
  struct stat info;
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions. 0640 is neither the usual 0644
  // of a new file nor the 0600 of a mkstemp file, so it shows that the mode was carried over.
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  // Through a symbolic link: the link stays and the file it names is replaced.
  std::string link = dir.file("link.nodvaneconfig");
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  controller->config = TrackerConfig(0.25f, "Head4");
  chooseAndPick(2, link);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(readFile(file), record(0.25f, "Head4"));
  // Removing the link and saving Head2 again gives the cancel check below a known content to
  // compare with.
  std::filesystem::remove(link);
  controller->config = TrackerConfig(0.2f, "Head2");
  chooseAndPick(2, file);

  ScriptedChooser::get().result = 1;  // cancelled: nothing written
  // A configuration that differs from the file is put in force, so a write despite the cancel
  // would show.
  controller->config = TrackerConfig(0.1f, "Head3");
  NodvaneConfigGUI::menu[2].do_callback(window);
  EXPECT_EQ(readFile(file), record(0.2f, "Head2"));
}

TEST_F(ConfigWindowTest, SaveToAnUnwritableTargetShowsTheAlert) {
  // One target lies in a folder that doesn't exist, the other is itself a folder.
  const std::string targets[] = {dir.file("no/such/dir/x.nodvaneconfig"), dir.path};
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    AlertCatcher alerts;
    testing::internal::CaptureStderr();
    chooseAndPick(2, target);
    // The text is discarded; capturing it keeps the expected error messages out of the test
    // output.
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(alerts.alerts.size(), 1u);
    EXPECT_TRUE(
        alerts.saw("Could not save configuration to file " + target + " - perhaps try another file name or location"))
        << alerts.alerts[0];
  }
}

TEST_F(ConfigWindowTest, AFailedSaveLeavesThePreviousFileIntact) {
  std::string file = dir.file("keep.nodvaneconfig");
  std::string previous = record(0.3f, "PreviousName");
  writeFile(file, previous);
  // Writes beyond 8 bytes fail (EFBIG), as on a full disk.
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  // Lowering just the soft limit allows it to be raised again without privileges. A write can
  // begin and then fail part-way, which is the moment when overwriting in place would already have
  // destroyed the old contents.
  small.rlim_cur = 8;
  // The default action of SIGXFSZ ends the process; with the signal ignored, the write returns an
  // error that the program can handle.
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  AlertCatcher alerts;
  chooseAndPick(2, file);
  // Limit and handler are restored before the checks, because a failure report written to a file
  // would run into the limit too.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  // Standard error may be a file, which the limit made fail as well.
  std::cerr.clear();
  EXPECT_EQ(alerts.alerts.size(), 1u);
  EXPECT_TRUE(alerts.saw("Could not save configuration to file " + file));
  EXPECT_EQ(readFile(file), previous);
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path)) (void)e, ++entries;
  EXPECT_EQ(entries, 1) << "no temporary file is left behind";
}

// No AlertCatcher is used here, since the alert has to open and wait. chooseAndPick() returns only
// when the alert closes, so both timers are set beforehand and fire from the alert's own event
// loop.
TEST_F(ConfigWindowTest, ATerminationSignalEndsAnOpenAlertAndTheLoop) {
  std::string file = dir.file("bad.nodvaneconfig");
  writeFile(file, "junk");
  struct Timers {
    static void raiseTerm(void*) { raise(SIGTERM); }
    // Fails the test instead of hanging it should the alert stay open.
    static void safety(void* fired) {
      if (Fl_Window* modal = Fl::modal()) {
        *static_cast<bool*>(fired) = true;
        modal->hide();
      }
      // The timer re-arms itself, so a further modal window that opens after the first was hidden
      // is closed as well.
      Fl::repeat_timeout(0.5, safety, fired);
    }
  };
  bool safetyFired = false;
  Fl::add_timeout(0.2, Timers::raiseTerm);
  Fl::add_timeout(5.0, Timers::safety, &safetyFired);
  testing::internal::CaptureStderr();
  chooseAndPick(1, file);
  // The timer holds the address of a local variable and repeats, so it must be removed before the
  // test returns, or it would later write to a dead stack frame.
  Fl::remove_timeout(Timers::safety, &safetyFired);
  EXPECT_FALSE(safetyFired) << "the alert stayed open after SIGTERM";
  // poll() returning false tells the main loop to stop. It runs while standard error is still
  // captured, so the message is found whether it is printed here or while the alert is closing.
  EXPECT_FALSE(manager->poll(false));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("SIGTERM received: ending the program"), std::string::npos) << err;
}

}  // namespace
