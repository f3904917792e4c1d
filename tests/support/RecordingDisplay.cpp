#include "tests/support/RecordingDisplay.h"

#include <functional>
#include <string>

#include "tests/support/RecordingGUI.h"

namespace {

void fire(const std::function<void()>& hook) {
  std::function<void()> copy = hook;
  if (copy) copy();
}

}  // namespace

void RecordingDisplay::record(const std::string& what) { recorder.calls.push_back(what); }

void RecordingDisplay::showMainWindow() { record("showMainWindow"); }

void RecordingDisplay::refreshConfigDisplays() { record("refreshConfigDisplays"); }

bool RecordingDisplay::poll(bool) {
  record("poll");
  std::function<bool()> copy = recorder.onPoll;
  return copy ? copy() : false;
}

void RecordingDisplay::prepareWait(std::vector<int>& fds, std::chrono::microseconds& longest) const {
  fds.insert(fds.end(), recorder.waitDescriptors.begin(), recorder.waitDescriptors.end());
  if (recorder.longestWait < longest) longest = recorder.longestWait;
  fire(recorder.onWait);
}

bool RecordingDisplay::showStage(StageCode code) {
  record(std::to_string(stageNumber(code)));
  std::function<void(unsigned int)> copy = recorder.onShowStage;
  if (copy) copy(stageNumber(code));
  return true;
}

void RecordingDisplay::pleaseWait() {
  record("pleaseWait");
  fire(recorder.onPleaseWait);
}

void RecordingDisplay::trackerStarted() {
  record("trackerStarted");
  fire(recorder.onTrackerStarted);
}

void RecordingDisplay::trackerStopped() {
  record("trackerStopped");
  fire(recorder.onTrackerStopped);
}
