#pragma once
#include <string>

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
  // RecordingGUI's waitDescriptors (none unless a test sets some) and its
  // longestWait, then its onWait hook; not recorded.
  void prepareWait(std::vector<int>& fds, std::chrono::microseconds& longest) const override;
  bool showStage(StageCode code) override;
  void pleaseWait() override;
  void trackerStarted() override;
  void trackerStopped() override;

 private:
  void record(const std::string& what);

  RecordingGUI& recorder;
};
