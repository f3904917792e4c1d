/*
 * Makes recording displays for a controller and reads back what they logged. The factory's lambda
 * keeps a bare pointer to this recorder and each display a reference to it, so both need the
 * recorder to stay alive.
 */
#include "tests/support/RecordingGUI.h"

#include <cctype>

#include "tests/support/RecordingDisplay.h"

RecordingGUI::~RecordingGUI() {
  for (TrackingDisplay* made : displays) delete made;
}

TrackingDisplay::Factory RecordingGUI::factory() {
  return [this](TrackingControl* madeFor) -> TrackingDisplay* {
    RecordingDisplay* made = new RecordingDisplay(*this);
    display = made;
    displays.push_back(made);
    controller = madeFor;
    calls.push_back("created");
    return made;
  };
}

// The displays and the controller pointer stay, so a display already handed out goes on recording.
void RecordingGUI::reset() {
  calls.clear();
  onShowStage = nullptr;
  onPleaseWait = nullptr;
  onTrackerStarted = nullptr;
  onTrackerStopped = nullptr;
  onPoll = nullptr;
  waitDescriptors.clear();
  longestWait = std::chrono::microseconds(1000);
  onWait = nullptr;
}

std::vector<unsigned int> RecordingGUI::stages() const {
  std::vector<unsigned int> codes;
  for (const std::string& call : calls) {
    // Stage entries begin with a digit: "13" gives 13, while "poll" is passed over.
    if (!call.empty() && std::isdigit(static_cast<unsigned char>(call[0]))) {
      codes.push_back(static_cast<unsigned int>(std::stoul(call)));
    }
  }
  return codes;
}

std::vector<std::string> RecordingGUI::callsSince(size_t from) const {
  if (from >= calls.size()) return {};
  return std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(from), calls.end());
}
