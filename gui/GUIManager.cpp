#include "gui/GUIManager.h"

#include <FL/Fl.H>
#include <FL/fl_ask.H>
#include <FL/x.H>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "app/TrackingControl.h"
#include "config/ConfigFile.h"
#include "config/TrackerConfig.h"
#include "gui/FileChooser.h"
#include "gui/NodvaneConfigGUI.h"
#include "gui/NodvaneGUI.h"
#include "gui/StartupProgress.h"

GUIManager* theGUIManager = nullptr;
TrackingControl* theTrackingSystem = nullptr;

namespace {

// One diagnostic line on standard error, written with a single write when the
// statement ends, so that lines of other threads (the Wii Remote device's)
// never land inside it.
class ErrorLine {
 public:
  ErrorLine() = default;
  ErrorLine(const ErrorLine&) = delete;
  ErrorLine& operator=(const ErrorLine&) = delete;
  ~ErrorLine() { std::cerr << (text.str() + "\n") << std::flush; }
  template <typename T>
  ErrorLine& operator<<(const T& value) {
    text << value;
    return *this;
  }

 private:
  std::ostringstream text;
};

// The signal that asked the program to end, 0 while none did.
volatile sig_atomic_t quitSignal = 0;
// The end of the program was announced on standard error.
bool quitReported = false;

// The first SIGINT or SIGTERM asks for an orderly end; the handler then
// gives the signal back its default action, so that a second one ends a
// program whose teardown hangs.
void onQuitSignal(int signalNumber) {
  quitSignal = signalNumber;
  signal(signalNumber, SIG_DFL);  // async-signal-safe
}

void installQuitHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = onQuitSignal;
  sigemptyset(&action.sa_mask);
  // Restart interrupted system calls of other threads (the Wii Remote
  // device's); the main loop notices the request within one turn.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Inside modal loops (an alert, the file dialog) and controller operations
// the main loop's poll does not run; this timeout, which the toolkit runs in
// any of its waits, hides every window once a quit was requested, so those
// loops end and the next poll ends the main loop.
void quitWatch(void*) {
  if (quitSignal != 0) hideAllWindows(nullptr, nullptr);
  Fl::repeat_timeout(0.1, quitWatch);
}

// The report monitor updates the rate with every 30th report.
const int reportsPerRateUpdate = 30;

// The main window's sensitivity slider starts at this level; headless, the
// same level is sent where the window would send the slider's value.
const int defaultCameraSensitivity = 3;

const char* const configFilter = "Nodvane Config Files\t*.nodvaneconfig";

// The startup window's four groups, in chain order.
const char* const groupLabels[4] = {"VRPN Server Connection", "Wiimote Device", "Tracker Device",
                                    "Tracker Client Device"};

struct StageRow {
  unsigned int code;
  int group;  // 0 server, 1 Wii Remote, 2 tracker, 3 client
  double value;
  const char* label;
  bool resetActive;
};

const StageRow stageRows[] = {
  {1, 0, 0.0, "Creating server connection...", false},
  {2, 0, 0.2, "Could not create server connection", true},
  {3, 0, 1.0, "Running", false},
  {4, 1, 0.2, "Connecting to Wiimote...", false},
  {5, 1, 0.2, "Could not allocate Wiimote device", true},
  {7, 1, 1.0, "Running", false},
  {8, 2, 0.2, "Creating tracker device...", false},
  {9, 2, 0.2, "Could not allocate tracker device", true},
  {10, 2, 1.0, "Running", false},
  {11, 3, 0.2, "Starting client device...", false},
  {12, 3, 0.2, "Could not allocate client device", true},
  {13, 3, 1.0, "Running", false},
};

const StageRow* findStage(unsigned int code) {
  for (const StageRow& row : stageRows)
    if (row.code == code) return &row;
  return nullptr;
}

// Replaces `target` with `contents` through a new file beside it that is
// renamed over the target only once it was completely written and synced, so
// a failed save leaves the previous file as it was. A symbolic link keeps
// pointing at the file it names. Returns "" on success, else the reason.
std::string replaceFile(const std::string& target, const std::string& contents) {
  std::string path = target;
  struct stat linkInfo;
  if (lstat(target.c_str(), &linkInfo) == 0 && S_ISLNK(linkInfo.st_mode)) {
    char resolved[PATH_MAX];
    if (realpath(target.c_str(), resolved)) path = resolved;
  }
  struct stat info;
  bool exists = stat(path.c_str(), &info) == 0;
  if (exists) {
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    // The same answer opening the file for writing would give.
    if (access(path.c_str(), W_OK) != 0) return std::strerror(errno);
  }
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = path + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(attempt);
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return std::strerror(errno);
  }
  if (fd < 0) return std::strerror(EEXIST);
  auto fail = [&](int error) {
    if (fd >= 0) close(fd);
    unlink(temporary.c_str());
    return std::string(std::strerror(error));
  };
  if (exists && fchmod(fd, info.st_mode & 07777) != 0) return fail(errno);
  size_t written = 0;
  while (written < contents.size()) {
    ssize_t n = write(fd, contents.data() + written, contents.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(n < 0 ? errno : EIO);
    written += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) return fail(errno);
  int closed = close(fd);
  fd = -1;
  if (closed != 0) return fail(errno);
  if (rename(temporary.c_str(), path.c_str()) != 0) return fail(errno);
  return "";
}

}  // namespace

GUIManager::GUIManager(TrackingControl* controller)
    : startupWindow(nullptr),
      configWindow(nullptr),
      mainWindow(nullptr),
      fileChooser(nullptr),
      controller(controller),
      lastConnected(false),
      startupCloseDelay(3.0),
      headless(decideHeadless()) {
  installQuitHandlers();
  if (headless) return;
  startupWindow = new StartupProgress(430, 360, "Starting Tracking System...");
  configWindow = new NodvaneConfigGUI(420, 160, "Tracker Configuration");
  mainWindow = new NodvaneGUI(520, 560, "Nodvane");
  if (!Fl::has_timeout(quitWatch)) Fl::add_timeout(0.1, quitWatch);
  // FLTK 1.3 knows no scheme of this name and keeps its default look.
  Fl::scheme("xp");
}

bool GUIManager::decideHeadless() {
  const char* wanted = std::getenv("NODVANE_HEADLESS");
  if (wanted && std::strcmp(wanted, "1") == 0) {
    ErrorLine() << "NODVANE_HEADLESS=1: running without windows; SIGINT or SIGTERM ends the program";
    return true;
  }
  if (fl_display) return false;
  // FLTK ends the process when it cannot open the display itself, so the
  // display is opened here and handed to it.
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    const char* name = std::getenv("DISPLAY");
    if (name && *name)
      ErrorLine() << "Cannot open display '" << name
                  << "': running without windows; SIGINT or SIGTERM ends the program";
    else
      ErrorLine() << "No display (DISPLAY is not set): running without windows; SIGINT or "
                     "SIGTERM ends the program";
    return true;
  }
  fl_open_display(display);
  return false;
}

bool GUIManager::quitRequested() { return quitSignal != 0; }

void GUIManager::requestQuit() { quitSignal = SIGTERM; }

void GUIManager::clearQuitRequest() {
  quitSignal = 0;
  quitReported = false;
}

void GUIManager::endForQuit() {
  if (!quitReported) {
    quitReported = true;
    ErrorLine() << (quitSignal == SIGINT ? "SIGINT" : "SIGTERM") << " received: ending the program";
  }
  if (!headless) hideAllWindows(nullptr, nullptr);
}

void GUIManager::toolkitTurn() {
  if (headless) return;
  Fl::flush();
  Fl::check();
}

bool GUIManager::timedWait(double seconds) {
  if (headless) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!quitRequested() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !quitRequested();
  }
  errno = 0;
  double result = Fl::wait(seconds);
  // A signal that interrupts the wait is no toolkit error; a quit request is
  // handled by the next poll.
  if (result < 0 && errno != EINTR) return false;
  return Fl::first_window() != nullptr;
}

void GUIManager::showMainWindow() {
  theTrackingSystem = controller;
  theGUIManager = this;
  if (headless) return;
  setProgressRanges();
  mainWindow->applyVersionLabels();
  mainWindow->setConnected(lastConnected);
  std::string rateLabel = "Updated every " + std::to_string(reportsPerRateUpdate) + " reports";
  mainWindow->rateGroup->copy_label(rateLabel.c_str());
  mainWindow->show();
  startupWindow->show();
  toolkitTurn();
}

void GUIManager::setProgressRanges() {
  if (headless) return;
  Fl_Progress* bars[4] = {startupWindow->serverProgress, startupWindow->wiimoteProgress,
                          startupWindow->trackerProgress, startupWindow->clientProgress};
  for (Fl_Progress* bar : bars) {
    bar->minimum(0);
    bar->maximum(1);
  }
}

bool GUIManager::poll(bool wait) {
  if (quitRequested()) {
    endForQuit();
    return false;
  }
  if (controller->displayChanged) {
    if (!headless) {
      mainWindow->batteryOutput->value(controller->batteryText.c_str());
      mainWindow->positionOutput->value(controller->positionText.c_str());
      mainWindow->rotationOutput->value(controller->orientationText.c_str());
      mainWindow->rateOutput->value(controller->reportRate);
    }
    controller->displayChanged = false;
  }
  bool connected = controller->isWiimoteConnected();
  if (connected != lastConnected) {
    lastConnected = connected;
    if (headless) {
      ErrorLine() << "Wii Remote Status: " << (connected ? "Connected" : "Trying to connect...");
      if (connected && controller->hasCameraSensitivity())
        controller->setCameraSensitivity(defaultCameraSensitivity);
    } else {
      mainWindow->setConnected(connected);
    }
  }
  return timedWait(wait ? 0.2 : 0.0);
}

bool GUIManager::showStage(unsigned int code) {
  const StageRow* row = findStage(code);
  if (code != 0 && !row) {
    ErrorLine() << "Unknown stage code " << code << " ignored";
    return timedWait(headless ? 0.0 : 0.2);
  }
  if (headless) {
    if (row)
      ErrorLine() << groupLabels[row->group] << ": " << row->label;
    else
      ErrorLine() << "Starting Tracking System...";
    return timedWait(0.0);
  }
  Fl_Progress* bars[4] = {startupWindow->serverProgress, startupWindow->wiimoteProgress,
                          startupWindow->trackerProgress, startupWindow->clientProgress};
  Fl_Button* resets[4] = {startupWindow->serverReset, startupWindow->wiimoteReset,
                          startupWindow->trackerReset, startupWindow->clientReset};
  // A close scheduled by an earlier success must not stop the chain that is
  // being built now.
  startupWindow->cancelClose();
  startupWindow->successBox->hide();
  startupWindow->show();
  int firstIdle = row ? row->group + 1 : 0;
  for (int g = firstIdle; g < 4; ++g) {
    bars[g]->value(0);
    bars[g]->copy_label("Not started");
    resets[g]->deactivate();
  }
  if (row) {
    bars[row->group]->value(static_cast<float>(row->value));
    bars[row->group]->copy_label(row->label);
    if (row->resetActive)
      resets[row->group]->activate();
    else
      resets[row->group]->deactivate();
  }
  return timedWait(0.2);
}

void GUIManager::pleaseWait() {
  if (headless) return;
  mainWindow->showPleaseWait();
  toolkitTurn();
}

void GUIManager::trackerStopped() {
  if (headless) {
    ErrorLine() << "Tracker stopped";
    return;
  }
  mainWindow->setRunning(false);
  toolkitTurn();
}

void GUIManager::trackerStarted() {
  if (headless) {
    ErrorLine() << "Tracker started";
    if (controller->hasCameraSensitivity())
      controller->setCameraSensitivity(defaultCameraSensitivity);
    return;
  }
  mainWindow->setRunning(true);
  mainWindow->setConnected(lastConnected);
  if (controller->hasCameraSensitivity()) mainWindow->applyCameraSensitivity();
  if (startupWindow->visible()) startupWindow->scheduleClose(static_cast<float>(startupCloseDelay));
  toolkitTurn();
}

void GUIManager::refreshConfigDisplays() {
  const TrackerConfig& config = controller->config;
  if (headless) {
    ErrorLine() << "Configuration in force: tracker name '" << config.trackerName
              << "', LED distance " << config.ledDistance * 100 << " cm";
    return;
  }
  configWindow->nameInput->value(config.trackerName.c_str());
  configWindow->distanceInput->value(config.ledDistance * 100);
  configWindow->applyButton->deactivate();
  NodvaneConfigGUI::saveMenuItem->flags &= ~FL_MENU_INACTIVE;
  mainWindow->trackerNameOutput->value(config.trackerName.c_str());
  mainWindow->ledDistanceOutput->value(config.ledDistance * 100);
  toolkitTurn();
}

void GUIManager::showConfigWindow() {
  if (headless) return;
  refreshConfigDisplays();
  configWindow->show();
  toolkitTurn();
}

void GUIManager::applyFromConfigWindow() {
  if (headless) return;
  std::string name = configWindow->nameInput->value();
  float distance = static_cast<float>(configWindow->distanceInput->value() / 100);
  try {
    TrackerConfig newConfig(distance, name);
    if (!controller->applyConfig(newConfig)) {
      ErrorLine() << "Could not apply new configuration with parameters " << distance << " and '"
                << name << "'";
      ErrorLine() << "Controller rejected the change";
    }
  } catch (const std::exception& e) {
    ErrorLine() << "Could not create new configuration with parameters " << distance << " and '"
              << name << "'";
    ErrorLine() << "Exception details: " << e.what();
  }
  refreshConfigDisplays();
}

void GUIManager::openConfig() {
  if (headless) return;
  delete fileChooser;
  fileChooser = FileChooser::create(FileChooser::OpenFile, "Open Nodvane Config File...",
                                    configFilter, nullptr);
  if (fileChooser->show() != 0) return;
  const char* chosen = fileChooser->filename();
  std::string name = chosen ? chosen : "";
  // Only a regular file can hold a configuration. Opening a named pipe (or a
  // terminal) would wait, with every window frozen, for input that may never
  // come; such a choice counts as a file that cannot be opened.
  struct stat info;
  bool regular = stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  std::ifstream in;
  if (regular) in.open(name);
  if (!regular || !in) {
    ErrorLine() << "Could not open configuration file " << name << " for reading";
    fl_alert("Could not open configuration file %s for reading", name.c_str());
    return;
  }
  TrackerConfig newConfig = TrackerConfig::defaults();
  try {
    in >> newConfig;
  } catch (const std::exception& e) {
    ErrorLine() << "Could not load configuration from  " << name;
    ErrorLine() << "Exception details: " << e.what();
    fl_alert("Could not load configuration from file %s", name.c_str());
    return;
  }
  if (controller->applyConfig(newConfig)) {
    refreshConfigDisplays();
    return;
  }
  ErrorLine() << "Could not apply new configuration from " << name;
  ErrorLine() << "Controller rejected the change";
  // The file's configuration is in force even so: show it.
  refreshConfigDisplays();
  fl_alert("Could not apply configuration from file %s", name.c_str());
}

void GUIManager::saveConfig() {
  if (headless) return;
  delete fileChooser;
  fileChooser = FileChooser::create(FileChooser::SaveFile, "Save Nodvane Config File...",
                                    configFilter, "default.nodvaneconfig");
  if (fileChooser->show() != 0) return;
  const char* chosen = fileChooser->filename();
  std::string name = chosen ? chosen : "";
  std::ostringstream record;
  record << controller->config;
  std::string failure = name.empty() ? std::string("no file name") : replaceFile(name, record.str());
  if (failure.empty()) return;
  ErrorLine() << "Could not save configuration to file " << name << ": " << failure;
  fl_alert("Could not save configuration to file %s - perhaps try another file name or location",
           name.c_str());
}

// Leak checking (sanitizer builds): the font libraries under the toolkit keep
// caches allocated until the process ends; they are not the program's leaks.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libXft.so\nleak:libX11.so\n";
}
