#include "tests/support/RecordingDisplay.h"

#include <functional>
#include <string>

#include "tests/support/RecordingGUI.h"

namespace {

void record(const std::string& what) { RecordingGUI::get().calls.push_back(what); }

void fire(const std::function<void()>& hook) {
  std::function<void()> copy = hook;
  if (copy) copy();
}

}  // namespace

TrackingDisplay* RecordingDisplay::create(TrackingControl* controller) {
  RecordingDisplay* display = new RecordingDisplay;
  RecordingGUI& recorder = RecordingGUI::get();
  recorder.display = display;
  recorder.displays.push_back(display);
  recorder.controller = controller;
  record("created");
  return display;
}

void RecordingDisplay::showMainWindow() { record("showMainWindow"); }

void RecordingDisplay::refreshConfigDisplays() { record("refreshConfigDisplays"); }

bool RecordingDisplay::poll(bool) {
  record("poll");
  std::function<bool()> copy = RecordingGUI::get().onPoll;
  return copy ? copy() : false;
}

void RecordingDisplay::prepareWait(std::vector<int>& fds, std::chrono::microseconds& longest) const {
  const RecordingGUI& recorder = RecordingGUI::get();
  fds.insert(fds.end(), recorder.waitDescriptors.begin(), recorder.waitDescriptors.end());
  if (recorder.longestWait < longest) longest = recorder.longestWait;
  fire(recorder.onWait);
}

bool RecordingDisplay::showStage(StageCode code) {
  record(std::to_string(stageNumber(code)));
  std::function<void(unsigned int)> copy = RecordingGUI::get().onShowStage;
  if (copy) copy(stageNumber(code));
  return true;
}

void RecordingDisplay::pleaseWait() {
  record("pleaseWait");
  fire(RecordingGUI::get().onPleaseWait);
}

void RecordingDisplay::trackerStarted() {
  record("trackerStarted");
  fire(RecordingGUI::get().onTrackerStarted);
}

void RecordingDisplay::trackerStopped() {
  record("trackerStopped");
  fire(RecordingGUI::get().onTrackerStopped);
}
