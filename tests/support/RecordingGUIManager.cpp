// GUIManager's member functions for controller tests: no window, no toolkit.
// Each call is recorded in RecordingGUI and fires its hook, copied first so
// that a hook may replace or clear itself. Defines the constructor and the
// operations the controller calls; the window-facing operations and the
// manager's private helpers are the real manager's only.
#include <string>

#include "app/TrackingSystem.h"
#include "gui/GUIManager.h"
#include "support/RecordingGUI.h"

GUIManager* theGUIManager = nullptr;

namespace {
void record(const std::string& what) { RecordingGUI::get().calls.push_back(what); }

void fire(const std::function<void()>& hook) {
  std::function<void()> copy = hook;
  if (copy) copy();
}
}  // namespace

GUIManager::GUIManager(TrackingSystem* controller)
    : startupWindow(nullptr),
      configWindow(nullptr),
      mainWindow(nullptr),
      fileChooser(nullptr),
      controller(controller),
      lastConnected(false),
      startupCloseDelay(3.0),
      headless(true) {
  RecordingGUI::get().manager = this;
  RecordingGUI::get().managers.push_back(this);
  RecordingGUI::get().controller = controller;
  record("GUIManager");
}

void GUIManager::showMainWindow() {
  theTrackingSystem = controller;
  theGUIManager = this;
  record("showMainWindow");
}

void GUIManager::refreshConfigDisplays() { record("refreshConfigDisplays"); }

bool GUIManager::poll(bool) {
  record("poll");
  std::function<bool()> copy = RecordingGUI::get().onPoll;
  return copy ? copy() : false;
}

bool GUIManager::showStage(unsigned int code) {
  record(std::to_string(code));
  std::function<void(unsigned int)> copy = RecordingGUI::get().onShowStage;
  if (copy) copy(code);
  return true;
}

void GUIManager::pleaseWait() {
  record("pleaseWait");
  fire(RecordingGUI::get().onPleaseWait);
}

void GUIManager::trackerStarted() {
  record("trackerStarted");
  fire(RecordingGUI::get().onTrackerStarted);
}

void GUIManager::trackerStopped() {
  record("trackerStopped");
  fire(RecordingGUI::get().onTrackerStopped);
}
