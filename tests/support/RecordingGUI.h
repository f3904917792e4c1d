#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/TrackingDisplay.h"

class TrackingControl;

// What the recording displays (RecordingDisplay.h) were told, in order, and
// hooks they fire from inside their operations, the way the toolkit runs
// window callbacks inside the real display's calls.
//
// calls holds one entry per call: a stage code as its decimal number
// ("0", "13"), every other operation by its name ("pleaseWait",
// "trackerStarted", "trackerStopped", "showMainWindow",
// "refreshConfigDisplays", "poll"); making a display is "created".
//
// A test owns its recorder and hands its factory() to the controller; the
// recorder must outlive every controller made with it. Single-threaded.
//
//   RecordingGUI recorder;
//   TrackingSystem ts(recorder.factory());
class RecordingGUI {
 public:
  RecordingGUI() = default;
  // Deletes the displays made.
  ~RecordingGUI();
  RecordingGUI(const RecordingGUI&) = delete;
  RecordingGUI& operator=(const RecordingGUI&) = delete;

  // A TrackingDisplay::Factory that makes a RecordingDisplay recording here:
  // records "created" and remembers the display and its controller.
  TrackingDisplay::Factory factory();

  // Clears the calls and the hooks.
  void reset();
  // The stage codes among calls, in order.
  std::vector<unsigned int> stages() const;
  // calls from index `from` on.
  std::vector<std::string> callsSince(size_t from) const;

  std::vector<std::string> calls;
  TrackingDisplay* display = nullptr;  // the last display made
  // Every display made. A controller never deletes its display; the
  // recorder deletes them when it goes.
  std::vector<TrackingDisplay*> displays;
  TrackingControl* controller = nullptr;  // the controller the last one was made for

  // Fired inside the matching display operation, after it was recorded.
  std::function<void(unsigned int code)> onShowStage;
  std::function<void()> onPleaseWait;
  std::function<void()> onTrackerStarted;
  std::function<void()> onTrackerStopped;
  // poll's result; unset means false (the main loop ends at once).
  std::function<bool()> onPoll;
  // What the displays add to the main loop's wait (waitForWork):
  // descriptors besides the chain's, a bound of its length (1 ms unless a
  // test changes it), and a hook fired there, right before the wait and
  // after the turn's servicing.
  std::vector<int> waitDescriptors;
  std::chrono::microseconds longestWait{1000};
  std::function<void()> onWait;
};
