#include "support/FakeController.h"

#include <algorithm>
#include <sstream>

#include "app/TrackingSystem.h"

TrackingSystem* theTrackingSystem = nullptr;

FakeController& FakeController::get() {
  static FakeController instance;
  return instance;
}

void FakeController::reset() { *this = FakeController(); }

int FakeController::count(const std::string& call) const {
  return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

namespace {
void record(const std::string& call) {
  FakeController::get().calls.push_back(call);
  if (FakeController::get().onCall) FakeController::get().onCall(call);
}
}  // namespace

// The members keep their declared initial values; no GUIManager is made here
// (the test makes its own, given this controller).
TrackingSystem::TrackingSystem() : config(TrackerConfig::defaults()) {}
TrackingSystem::~TrackingSystem() = default;

void TrackingSystem::startTracker() { record("startTracker"); }
void TrackingSystem::stopTracker() { record("stopTracker"); }

bool TrackingSystem::applyConfig(const TrackerConfig& newConfig) {
  std::ostringstream line;
  line << "applyConfig " << newConfig.ledDistance << " " << newConfig.trackerName;
  record(line.str());
  // Like the real controller: the new configuration is in force even when
  // rebuilding the chain fails.
  config = newConfig;
  return FakeController::get().applyResult;
}

void TrackingSystem::destroyClients() { record("destroyClients"); }
void TrackingSystem::destroyTracker() { record("destroyTracker"); }
void TrackingSystem::destroyWiimote() { record("destroyWiimote"); }
void TrackingSystem::destroyAll() { record("destroyAll"); }

bool TrackingSystem::isRunning() const { return FakeController::get().running; }

bool TrackingSystem::isWiimoteConnected() {
  record("isWiimoteConnected");
  if (!FakeController::get().connected) batteryText.clear();
  return FakeController::get().connected;
}

bool TrackingSystem::hasCameraSensitivity() const { return FakeController::get().sensitivityAvailable; }

void TrackingSystem::setCameraSensitivity(int level) {
  record("setCameraSensitivity " + std::to_string(level));
  FakeController::get().sensitivities.push_back(level);
}
