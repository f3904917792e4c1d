#pragma once
#include <functional>
#include <string>
#include <vector>

class GUIManager;
class TrackingSystem;

// What the recording GUIManager (RecordingGUIManager.cpp) was told, in order,
// and hooks it fires from inside its operations, the way the toolkit runs
// window callbacks inside the real manager's calls.
//
// calls holds one entry per call: a stage code as its decimal number
// ("0", "13"), every other operation by its name ("pleaseWait",
// "trackerStarted", "trackerStopped", "showMainWindow",
// "refreshConfigDisplays", "poll", ...).
//
// One process-wide recorder; tests reset() it. Single-threaded.
class RecordingGUI {
 public:
  static RecordingGUI& get();

  // Clears the calls and the hooks.
  void reset();
  // The stage codes among calls, in order.
  std::vector<unsigned int> stages() const;
  // calls from index `from` on.
  std::vector<std::string> callsSince(size_t from) const;

  std::vector<std::string> calls;
  GUIManager* manager = nullptr;        // the last manager constructed
  // Every manager constructed. The controller never deletes its manager (it
  // lives until the process ends); keeping them here keeps them reachable.
  std::vector<GUIManager*> managers;
  TrackingSystem* controller = nullptr; // the controller it was given

  // Fired inside the matching GUIManager operation, after it was recorded.
  std::function<void(unsigned int code)> onShowStage;
  std::function<void()> onPleaseWait;
  std::function<void()> onTrackerStarted;
  std::function<void()> onTrackerStopped;
  // poll's result; unset means false (the main loop ends at once).
  std::function<bool()> onPoll;
};
