#pragma once
#include <functional>
#include <string>
#include <vector>

#include "config/TrackerConfig.h"

// The answers and the call log of the fake TrackingSystem
// (FakeController.cpp), which defines the controller operations that the
// windows and the GUIManager call, for window tests without the device chain.
//
// calls holds one entry per call, by operation name ("startTracker",
// "stopTracker", "destroyAll", ...); setCameraSensitivity is logged as
// "setCameraSensitivity 3" and applyConfig as "applyConfig <distance> <name>".
// One process-wide instance; tests reset() it. Single-threaded.
struct FakeController {
  static FakeController& get();
  void reset();
  // Number of entries equal to `call`.
  int count(const std::string& call) const;

  std::vector<std::string> calls;
  bool running = false;                // isRunning's answer
  bool connected = false;              // isWiimoteConnected's answer
  bool sensitivityAvailable = true;    // hasCameraSensitivity's answer
  bool applyResult = true;             // applyConfig's result
  std::vector<int> sensitivities;      // every level setCameraSensitivity got
  // Fired with each entry as it is logged.
  std::function<void(const std::string& call)> onCall;
};
