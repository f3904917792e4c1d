#include "gui/HeadlessDisplay.h"

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "app/LoopWaiter.h"
#include "app/TrackingControl.h"
#include "base/Diagnostics.h"
#include "config/TrackerConfig.h"
#include "gui/QuitSignals.h"
#include "gui/StageRow.h"

namespace {

// The level the main window's sensitivity slider starts at, sent where the
// window would send the slider's value.
const int defaultCameraSensitivity = 3;

// Seconds on the steady clock, for the retry of a failed stage.
double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A number as the standard streams write it by default (six significant
// digits, no trailing zeros).
std::string numberText(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

}  // namespace

HeadlessDisplay::HeadlessDisplay(TrackingControl* controller, std::optional<double> retrySeconds)
    : controller(controller), failurePolicy(retrySeconds) {
  installQuitHandlers();
}

bool HeadlessDisplay::timedWait(double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!quitRequested() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !quitRequested();
}

void HeadlessDisplay::watchChain(const std::vector<int>& fds) { chainFds = fds; }

void HeadlessDisplay::waitForWork(LoopWaiter& waiter, std::chrono::microseconds longest) {
  const std::chrono::microseconds nextPoll = std::chrono::milliseconds(50);
  waiter.wait(chainFds, nextPoll < longest ? nextPoll : longest);
}

void HeadlessDisplay::showMainWindow() {}

bool HeadlessDisplay::poll(bool wait) {
  if (quitRequested()) {
    reportQuit();
    return false;
  }
  if (failurePolicy.ending()) return false;
  if (std::optional<StageRow::Group> group = failurePolicy.dueReset(steadySeconds()))
    StageRow::reset(*group, *controller);
  // Nothing shows the values: they are shown as far as they ever will be.
  if (controller->hasDisplayChange()) controller->displayShown();
  bool connected = controller->isWiimoteConnected();
  if (connected != lastConnected) {
    lastConnected = connected;
    nodvane::writeDiagnosticLine(connected ? "Wii Remote Status: Connected"
                                           : "Wii Remote Status: Trying to connect...");
    if (connected && controller->hasCameraSensitivity()) controller->setCameraSensitivity(defaultCameraSensitivity);
  }
  const bool goOn = timedWait(wait ? 0.2 : 0.0);
  if (quitRequested()) {
    reportQuit();
    return false;
  }
  return goOn;
}

bool HeadlessDisplay::showStage(StageCode code) {
  const StageRow* row = StageRow::find(stageNumber(code));
  if (code != StageCode::StartFromEmpty && !row) {
    nodvane::writeDiagnosticLinef("Unknown stage code %u ignored", stageNumber(code));
    return timedWait(0.0);
  }
  if (row)
    nodvane::writeDiagnosticLine(std::string(StageRow::groupTitle(row->group)) + ": " + row->label);
  else
    nodvane::writeDiagnosticLine("Starting Tracking System...");
  // The failure rows are the ones whose Reset button the window offers.
  if (row && row->resetActive) nodvane::writeDiagnosticLine(failurePolicy.stageFailed(row->group, steadySeconds()));
  return timedWait(0.0);
}

void HeadlessDisplay::pleaseWait() {}

void HeadlessDisplay::trackerStarted() {
  nodvane::writeDiagnosticLine("Tracker started");
  if (controller->hasCameraSensitivity()) controller->setCameraSensitivity(defaultCameraSensitivity);
}

void HeadlessDisplay::trackerStopped() { nodvane::writeDiagnosticLine("Tracker stopped"); }

void HeadlessDisplay::refreshConfigDisplays() {
  const TrackerConfig& config = controller->config;
  nodvane::writeDiagnosticLine("Configuration in force: tracker name '" + config.trackerName + "', LED distance " +
                               numberText(config.ledDistance * 100) + " cm");
}
