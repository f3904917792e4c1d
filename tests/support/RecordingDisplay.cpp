/*
 * Turns display calls into entries in the shared recorder and then runs the matching hook, so a
 * test can react from inside the controller's own call. The entry is added before the hook runs,
 * so a hook finds its call already last in calls. The chain's descriptors are only stored when
 * they arrive; the next wait joins them with the recorder's.
 */
#include "tests/support/RecordingDisplay.h"

#include <functional>
#include <string>

#include "app/LoopWaiter.h"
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

void RecordingDisplay::watchChain(const std::vector<int>& fds) { chainFds = fds; }

void RecordingDisplay::waitForWork(LoopWaiter& waiter, std::chrono::microseconds longest) {
  fire(recorder.onWait);
  // Built after the hook has run, so descriptors or a bound set by the hook apply to this very
  // wait.
  waitFds = chainFds;
  waitFds.insert(waitFds.end(), recorder.waitDescriptors.begin(), recorder.waitDescriptors.end());
  if (recorder.longestWait < longest) longest = recorder.longestWait;
  waiter.wait(waitFds, longest);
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
