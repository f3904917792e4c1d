#include "gui/GUIManager.h"

#include <FL/Fl.H>
#include <FL/fl_ask.H>
#include <errno.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "app/LoopWaiter.h"
#include "app/TrackingControl.h"
#include "base/Diagnostics.h"
#include "config/TrackerConfig.h"
#include "gui/ConfigFiles.h"
#include "gui/FileChooser.h"
#include "gui/NodvaneConfigGUI.h"
#include "gui/NodvaneGUI.h"
#include "gui/ProgramIcon.h"
#include "gui/QuitSignals.h"
#include "gui/SettingsFolder.h"
#include "gui/StageRow.h"
#include "gui/StartupProgress.h"
#include "gui/ToolkitPreferencesGuard.h"

// Both stay null until showMainWindow; code that can run earlier has to test for that, as
// serviceTick does.
GUIManager* theGUIManager = nullptr;
TrackingControl* theTrackingSystem = nullptr;

namespace {

// FLTK's filter syntax: the text before the tab is what the user reads, the text after it is the
// pattern.
const char* const configFilter = "Nodvane Config Files\t*.nodvaneconfig";

// A number as the standard streams write it by default (six significant
// digits, no trailing zeros).
std::string numberText(double value) {
  // Six digits also hide float rounding: 20.5 cm becomes the float nearest to 0.205, which still
  // prints as 0.205.
  std::ostringstream text;
  text << value;
  return text.str();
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
      nestedLoops(*controller) {
  installQuitHandlers();
  // Before any window exists or another thread runs.
  ToolkitPreferencesGuard::keepToolkitOffBadFiles();
  // Before any window is shown: the class and icon every window carries.
  ProgramIcon::install();
  startupWindow = new StartupProgress(430, 400, "Starting Tracking System...");
  configWindow = new NodvaneConfigGUI(420, 160, "Tracker Configuration");
  mainWindow = new NodvaneGUI(520, 560, "Nodvane");
  startQuitWatch();
}

void GUIManager::endForQuit() {
  reportQuit();
  hideAllWindows(nullptr, nullptr);
}

void GUIManager::toolkitTurn() {
  Fl::flush();
  Fl::check();
}

bool GUIManager::timedWait(double seconds) {
  // A timeout (the chain's due time, the quit watch) ends Fl::wait early
  // with nothing to show for it (0), and so does a chain descriptor that its
  // callback serviced: wait again for what is left, so that the wait ends
  // early only for an event of the windows.
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  double left = seconds;
  for (;;) {
    errno = 0;
    const unsigned long ready = nestedLoops.readyCalls();
    double result = Fl::wait(left);
    // A signal that interrupts the wait is no toolkit error; a quit request
    // is handled by the next poll.
    if (result < 0 && errno != EINTR) return false;
    if (!Fl::first_window()) return false;
    if (result > static_cast<double>(nestedLoops.readyCalls() - ready) || result < 0) return true;
    left = std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return true;
  }
}

void GUIManager::watchChain(const std::vector<int>& fds) { nestedLoops.watch(fds); }

void GUIManager::waitForWork(LoopWaiter& waiter, std::chrono::microseconds longest) {
  errno = 0;
  const double result = nestedLoops.mainWait(static_cast<double>(longest.count()) / 1e6);
  if (result > 0 || (result < 0 && errno == EINTR)) {
    waiter.count(LoopWaiter::Outcome::Woken);
  } else if (result == 0) {
    waiter.count(LoopWaiter::Outcome::TimedOut);
  } else {
    std::this_thread::sleep_for(longest);
    return;
  }
  justWaited = true;
}

void GUIManager::showMainWindow() {
  theTrackingSystem = controller;
  theGUIManager = this;
  setProgressRanges();
  mainWindow->applyVersionLabels();
  mainWindow->setConnected(lastConnected);
  std::string rateLabel = "Updated every " + std::to_string(TrackingControl::reportsPerRateUpdate) + " reports";
  mainWindow->rateGroup->copy_label(rateLabel.c_str());
  mainWindow->show();
  startupWindow->show();
  toolkitTurn();
}

void GUIManager::setProgressRanges() {
  Fl_Progress* bars[StageRow::groupCount] = {startupWindow->serverProgress, startupWindow->wiimoteProgress,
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
  if (controller->hasDisplayChange()) {
    mainWindow->batteryOutput->value(controller->batteryText.c_str());
    mainWindow->positionOutput->value(controller->positionText.c_str());
    mainWindow->rotationOutput->value(controller->orientationText.c_str());
    mainWindow->rateOutput->value(controller->reportRate);
    controller->displayShown();
  }
  bool connected = controller->isWiimoteConnected();
  if (connected != lastConnected) {
    lastConnected = connected;
    mainWindow->setConnected(connected);
  }
  if (!connected) mainWindow->showSearchProblem(controller->wiimoteProblem());
  // After the main loop's wait the events are processed already: a second
  // toolkit turn would only cost a select and a read of the X connection.
  const bool goOn = !wait && justWaited ? Fl::first_window() != nullptr : timedWait(wait ? 0.2 : 0.0);
  justWaited = false;
  // A quit signal that arrived in this turn's callbacks, inside a loop of
  // the toolkit's that the quit watch ended, ends the program as one
  // between turns does.
  if (quitRequested()) {
    endForQuit();
    return false;
  }
  return goOn;
}


bool GUIManager::showStage(StageCode code) {
  const StageRow* row = StageRow::find(stageNumber(code));
  if (code != StageCode::StartFromEmpty && !row) {
    nodvane::writeDiagnosticLinef("Unknown stage code %u ignored", stageNumber(code));
    return timedWait(0.2);
  }
  Fl_Progress* bars[StageRow::groupCount] = {startupWindow->serverProgress, startupWindow->wiimoteProgress,
                                             startupWindow->trackerProgress, startupWindow->clientProgress};
  Fl_Button* resets[StageRow::groupCount] = {startupWindow->serverReset, startupWindow->wiimoteReset,
                                             startupWindow->trackerReset, startupWindow->clientReset};
  // A close scheduled by an earlier success must not stop the chain that is
  // being built now.
  startupWindow->cancelClose();
  startupWindow->successBox->hide();
  startupWindow->show();
  int firstIdle = row ? row->group + 1 : 0;
  for (int g = firstIdle; g < StageRow::groupCount; ++g) {
    bars[g]->value(0);
    bars[g]->copy_label("Not started");
    bars[g]->selection_color(StartupProgress::runningColour);
    bars[g]->copy_tooltip(nullptr);
    resets[g]->deactivate();
  }
  // A failed stage's reason stands under the rows and as its bar's tooltip
  // until the next code shows progress again.
  const std::string problem = row && isFailedStage(row->code) ? controller->stageProblem() : std::string();
  startupWindow->problemBox->copy_label(problem.c_str());
  if (problem.empty())
    startupWindow->problemBox->hide();
  else
    startupWindow->problemBox->show();
  if (row) {
    bars[row->group]->copy_tooltip(problem.empty() ? nullptr : problem.c_str());
    bars[row->group]->selection_color(isFailedStage(row->code) ? StartupProgress::failedColour
                                                               : StartupProgress::runningColour);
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
  mainWindow->showPleaseWait();
  toolkitTurn();
}

void GUIManager::trackerStopped() {
  mainWindow->setRunning(false);
  toolkitTurn();
}

void GUIManager::trackerStarted() {
  mainWindow->setRunning(true);
  mainWindow->setConnected(lastConnected);
  if (controller->hasCameraSensitivity()) mainWindow->applyCameraSensitivity();
  if (startupWindow->visible()) startupWindow->scheduleClose(static_cast<float>(startupCloseDelay));
  toolkitTurn();
}

void GUIManager::refreshConfigDisplays() {
  const TrackerConfig& config = controller->config;
  configWindow->nameInput->value(config.trackerName.c_str());
  configWindow->distanceInput->value(config.ledDistance * 100);
  configWindow->applyButton->deactivate();
  NodvaneConfigGUI::saveMenuItem->flags &= ~FL_MENU_INACTIVE;
  mainWindow->trackerNameOutput->value(config.trackerName.c_str());
  mainWindow->ledDistanceOutput->value(config.ledDistance * 100);
  toolkitTurn();
}

void GUIManager::showConfigWindow() {
  refreshConfigDisplays();
  configWindow->show();
  toolkitTurn();
}

void GUIManager::applyFromConfigWindow() {
  std::string name = configWindow->nameInput->value();
  float distance = static_cast<float>(configWindow->distanceInput->value() / 100);
  const std::string parameters = numberText(distance) + " and '" + name + "'";
  try {
    TrackerConfig newConfig(distance, name);
    if (!controller->applyConfig(newConfig)) {
      nodvane::writeDiagnosticLine("Could not apply new configuration with parameters " + parameters);
      nodvane::writeDiagnosticLine("Controller rejected the change");
    }
  } catch (const std::exception& e) {
    nodvane::writeDiagnosticLine("Could not create new configuration with parameters " + parameters);
    nodvane::writeDiagnosticLinef("Exception details: %s", e.what());
  }
  refreshConfigDisplays();
}

std::string GUIManager::dialogFolder(bool save) {
  const std::string settings = SettingsFolder::path();
  const std::string folder = configFolder.empty() ? settings : configFolder;
  if (!save || folder.empty() || folder != settings) return folder;
  std::string why;
  if (SettingsFolder::make(why)) return folder;
  nodvane::writeDiagnosticLine("Could not make the settings folder: " + why);
  return "";
}

void GUIManager::openConfig() {
  delete fileChooser;
  const std::string folder = dialogFolder(false);
  fileChooser = FileChooser::create(FileChooser::OpenFile, "Open Nodvane Config File...", configFilter, nullptr,
                                    folder.empty() ? nullptr : folder.c_str());
  if (fileChooser->show() != 0) return;
  const char* chosen = fileChooser->filename();
  std::string name = chosen ? chosen : "";
  std::optional<TrackerConfig> loaded = loadConfigFile(name);
  if (!loaded) return;
  configFolder = SettingsFolder::folderOf(name);
  if (controller->applyConfig(*loaded)) {
    refreshConfigDisplays();
    return;
  }
  nodvane::writeDiagnosticLine("Could not apply new configuration from " + name);
  nodvane::writeDiagnosticLine("Controller rejected the change");
  // The file's configuration is in force even so: show it.
  refreshConfigDisplays();
  fl_alert("Could not apply configuration from file %s", name.c_str());
}

void GUIManager::saveConfig() {
  delete fileChooser;
  const std::string folder = dialogFolder(true);
  fileChooser = FileChooser::create(FileChooser::SaveFile, "Save Nodvane Config File...", configFilter,
                                    "default.nodvaneconfig", folder.empty() ? nullptr : folder.c_str());
  if (fileChooser->show() != 0) return;
  const char* chosen = fileChooser->filename();
  const std::string name = chosen ? chosen : "";
  if (saveConfigFile(name, controller->config)) configFolder = SettingsFolder::folderOf(name);
}
