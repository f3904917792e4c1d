#include "app/PoseOutputs.h"

#include <sys/time.h>

#include <optional>
#include <utility>

#include "opentrack/OpentrackSender.h"
#include "tracking/OneEuroParameters.h"
#include "tracking/Pose.h"
#include "tracking/vrpn_Tracker_Nodvane.h"

PoseOutputs::PoseOutputs() = default;
PoseOutputs::~PoseOutputs() = default;
PoseOutputs::PoseOutputs(PoseOutputs&& other) noexcept = default;
PoseOutputs& PoseOutputs::operator=(PoseOutputs&& other) noexcept = default;

bool PoseOutputs::setSmoothing(std::string_view parameters, std::string& error) {
  if (parameters.empty()) {
    d_smoothing = std::make_unique<OneEuroParameters>();
    return true;
  }
  std::optional<OneEuroParameters> parsed = OneEuroParameters::parse(parameters, error);
  if (!parsed) return false;
  d_smoothing = std::make_unique<OneEuroParameters>(*parsed);
  return true;
}

bool PoseOutputs::setOpentrack(std::string_view address, int serverPort, std::string& error) {
  std::optional<OpentrackSender> sender = OpentrackSender::open(address, serverPort, error);
  if (!sender) return false;
  d_opentrack = std::make_unique<OpentrackSender>(std::move(*sender));
  return true;
}

void PoseOutputs::attachTo(vrpn_Tracker_Nodvane& tracker) const {
  // Parameters taken by setSmoothing are valid, which is all setSmoothing
  // can refuse.
  if (d_smoothing) tracker.setSmoothing(*d_smoothing);
  if (d_opentrack) {
    OpentrackSender* sender = d_opentrack.get();
    tracker.setPoseListener([sender](const struct timeval&, const Pose& pose) { sender->send(pose); });
  }
}
