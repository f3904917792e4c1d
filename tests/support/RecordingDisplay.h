#pragma once
#include "app/TrackingDisplay.h"

// A display side for controller tests: no window, no toolkit. Each call is
// recorded in RecordingGUI (RecordingGUI.h) and fires its hook there, copied
// first so that a hook may replace or clear itself. poll answers the onPoll
// hook (false when unset); showStage answers true.
//
//   TrackingSystem ts(RecordingDisplay::create);
class RecordingDisplay : public TrackingDisplay {
 public:
  // A TrackingDisplay::Factory: records "created" and remembers the display
  // and its controller in RecordingGUI.
  static TrackingDisplay* create(TrackingControl* controller);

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
};
