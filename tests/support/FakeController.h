#pragma once
#include <functional>
#include <string>
#include <vector>

#include "app/TrackingControl.h"

// A controller for window tests, without the device chain: it answers from
// the flags below and logs every operation the display side and its windows
// call. Starts with the default configuration and the display values a new
// controller has.
//
// calls holds one entry per call, by operation name ("startTracker",
// "stopTracker", "destroyAll", "isWiimoteConnected", ...);
// setCameraSensitivity is logged as "setCameraSensitivity 3" and applyConfig
// as "applyConfig <distance> <name>". Single-threaded.
class FakeController : public TrackingControl {
 public:
  FakeController();

  void startTracker() override;
  void stopTracker() override;
  // Like the real controller, takes the configuration even when it answers
  // false (applyResult).
  bool applyConfig(const TrackerConfig& newConfig) override;
  void destroyClients() override;
  void destroyTracker() override;
  void destroyWiimote() override;
  void destroyAll() override;
  bool isRunning() const override;
  // Like the real controller, empties batteryText when it answers false.
  bool isWiimoteConnected() override;
  // Answers problem; not logged (the windows ask for it as they draw).
  std::string wiimoteProblem() const override { return problem; }
  // Answers failedStage; not logged.
  std::string stageProblem() const override { return failedStage; }
  // Answers model; not logged.
  const PointModel& pointModel() const override { return model; }
  bool hasCameraSensitivity() const override;
  void setCameraSensitivity(int level) override;
  // Counted in serviceCalls, not logged: the display side calls it for
  // every chain descriptor that is readable and at every serviceDue.
  void serviceChain() override;

  // Number of entries equal to `call`.
  int count(const std::string& call) const;

  // Set by tests as the controller sets it with new display values.
  using TrackingControl::displayChanged;

  std::vector<std::string> calls;
  bool running = false;              // isRunning's answer
  bool connected = false;            // isWiimoteConnected's answer
  bool sensitivityAvailable = true;  // hasCameraSensitivity's answer
  bool applyResult = true;           // applyConfig's result
  std::string problem;               // wiimoteProblem's answer
  std::string failedStage;           // stageProblem's answer
  PointModel model;                  // pointModel's answer: two LEDs unless set
  std::vector<int> sensitivities;    // every level setCameraSensitivity got
  int serviceCalls = 0;              // serviceChain calls
  // Fired with each entry as it is logged.
  std::function<void(const std::string& call)> onCall;

 private:
  void record(const std::string& call);
};
