#pragma once
#include <string>
#include <vector>

#include "app/TrackingDisplay.h"

class RecordingGUI;

// A display side for controller tests: no window, no toolkit. Each call is
// recorded in its RecordingGUI (RecordingGUI.h) and fires its hook there,
// copied first so that a hook may replace or clear itself. poll answers the
// onPoll hook (false when unset); showStage answers true. Made by
// RecordingGUI::factory.
class RecordingDisplay : public TrackingDisplay {
 public:
  explicit RecordingDisplay(RecordingGUI& recorder) : recorder(recorder) {}

  void showMainWindow() override;
  void refreshConfigDisplays() override;
  bool poll(bool wait) override;
  // Kept for the wait; not recorded.
  void watchChain(const std::vector<int>& fds) override;
  // Fires RecordingGUI's onWait hook, then waits with the waiter on the
  // chain's descriptors and RecordingGUI's waitDescriptors (none unless a
  // test sets some), up to `longest` and no longer than its longestWait;
  // not recorded.
  void waitForWork(LoopWaiter& waiter, std::chrono::microseconds longest) override;
  bool showStage(StageCode code) override;
  void pleaseWait() override;
  void trackerStarted() override;
  void trackerStopped() override;

 private:
  void record(const std::string& what);

  RecordingGUI& recorder;
  std::vector<int> chainFds;  // watchChain's
  std::vector<int> waitFds;   // the last wait's, kept to spare an allocation
};
