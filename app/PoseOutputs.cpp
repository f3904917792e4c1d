#include "app/PoseOutputs.h"

#include <algorithm>
#include <optional>

#include "opentrack/OpentrackSender.h"
#include "poselog/PoseLogWriter.h"
#include "tracking/OneEuroParameters.h"
#include "tracking/PoseSink.h"
#include "tracking/vrpn_Tracker_Nodvane.h"

namespace {

// The sink a row's `open` made, or null when it was refused.
template <typename Sink>
std::unique_ptr<PoseSink> sinkOf(std::optional<Sink> opened) {
  if (!opened) return nullptr;
  return std::make_unique<Sink>(std::move(*opened));
}

}  // namespace

const std::vector<PoseOutputs::Row>& PoseOutputs::table() {
  static const std::vector<Row> rows = {
      {"--opentrack", [](std::string_view value, int serverPort,
                         std::string& error) { return sinkOf(OpentrackSender::open(value, serverPort, error)); }},
      {"--pose-log",
       [](std::string_view value, int, std::string& error) { return sinkOf(PoseLogWriter::open(value, error)); }},
  };
  return rows;
}

// Defaulted here because deleting through the unique_ptrs needs both types complete, and the
// header only declares them.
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

bool PoseOutputs::add(std::string_view option, std::string_view value, int serverPort, std::string& error) {
  const std::vector<Row>& rows = table();
  const auto row = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return option == r.option; });
  if (row == rows.end()) {
    error = "no such output";
    return false;
  }
  std::unique_ptr<PoseSink> sink = row->open(value, serverPort, error);
  if (!sink) return false;
  d_sinks.erase(std::remove_if(d_sinks.begin(), d_sinks.end(), [&](const auto& s) { return s.first == option; }),
                d_sinks.end());
  // Kept in table order, whatever the order of the calls.
  auto before = [&](const std::string& name) {
    for (const Row& r : rows) {
      if (name == r.option) return false;
      if (option == r.option) return true;
    }
    return false;
  };
  const auto at = std::find_if(d_sinks.begin(), d_sinks.end(), [&](const auto& s) { return before(s.first); });
  d_sinks.emplace(at, std::string(option), std::move(sink));
  return true;
}

bool PoseOutputs::has(std::string_view option) const {
  return std::any_of(d_sinks.begin(), d_sinks.end(), [&](const auto& s) { return s.first == option; });
}

void PoseOutputs::attachTo(vrpn_Tracker_Nodvane& tracker) const {
  // The point model goes first, before the smoothing (whose speed scale is
  // the model's span) and the sinks see a pose of it. Parameters taken by
  // setSmoothing are valid, which is all setSmoothing can refuse.
  tracker.setPointModel(d_pointModel);
  if (d_smoothing) tracker.setSmoothing(*d_smoothing);
  for (const auto& sink : d_sinks) tracker.addPoseSink(*sink.second);
}
