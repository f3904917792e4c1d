/*
 * Logs controller commands as text and answers queries from public flags. Commands pass through
 * record, which appends the entry before it fires onCall, so a hook finds its own call already in
 * calls. isRunning, hasCameraSensitivity and serviceChain bypass that path and leave no entry.
 */
#include "tests/support/FakeController.h"

#include <algorithm>
#include <sstream>

FakeController::FakeController() : TrackingControl(TrackerConfig::defaults()) {}

void FakeController::record(const std::string& call) {
  calls.push_back(call);
  // A hook may assign or clear onCall while it runs; the copy keeps the running function alive.
  std::function<void(const std::string&)> copy = onCall;
  if (copy) copy(call);
}

int FakeController::count(const std::string& call) const {
  return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

void FakeController::startTracker() { record("startTracker"); }
void FakeController::stopTracker() { record("stopTracker"); }

bool FakeController::applyConfig(const TrackerConfig& newConfig) {
  std::ostringstream line;
  line << "applyConfig " << newConfig.ledDistance << " " << newConfig.trackerName;
  record(line.str());
  // Stored after record, so an onCall hook still sees the previous configuration.
  config = newConfig;
  return applyResult;
}

void FakeController::destroyClients() { record("destroyClients"); }
void FakeController::destroyTracker() { record("destroyTracker"); }
void FakeController::destroyWiimote() { record("destroyWiimote"); }
void FakeController::destroyAll() { record("destroyAll"); }

bool FakeController::isRunning() const { return running; }

void FakeController::serviceChain() { ++serviceCalls; }

bool FakeController::isWiimoteConnected() {
  // The hook runs before connected is read, so it can change this very answer.
  record("isWiimoteConnected");
  if (!connected) batteryText.clear();
  return connected;
}

bool FakeController::hasCameraSensitivity() const { return sensitivityAvailable; }

void FakeController::setCameraSensitivity(int level) {
  record("setCameraSensitivity " + std::to_string(level));
  sensitivities.push_back(level);
}
