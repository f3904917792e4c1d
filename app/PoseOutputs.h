#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/PointModel.h"

class PoseSink;
class vrpn_Tracker_Nodvane;
struct OneEuroParameters;

// What every head tracker device the controller creates gets besides its
// VRPN reports: the points the user wears (nodvane --model), the smoothing
// of its poses (nodvane --smooth) and the pose outputs the command line asks
// for, each a pose sink (tracking/PoseSink.h). The two-LED model, no
// smoothing and no output by default: a device then behaves exactly as
// without this object.
//
// The outputs are the rows of one table (table(), in PoseOutputs.cpp): each
// row names its option (e.g. "--opentrack") and makes its sink
// from the option's value. A new output is its folder (the sink), one row
// here and its option in gui/CommandLine.cpp; nothing else names it.
//
// The entry point (gui/main.cpp) makes one before anything starts (a value
// refused here is its usage error) and hands it to the controller
// (TrackingSystem's constructor), which attaches it to each device it
// creates. The sinks live here, not in a device: a device only refers to
// them, so they outlive the devices, and attachTo must only be given devices
// that are deleted before this object. Smoothing is one step before every
// sink: each gets the pose as reported.
//
// Threading: the program's one thread (the sinks run inside the device's
// mainloop). Move-only; a move keeps the sinks where they are, so devices
// attached before the move keep using them.
class PoseOutputs {
 public:
  // One output: its option and how its sink is made from the option's
  // value, given the VRPN server's port (an output must not feed it). Null,
  // with `error` worded for the user, when the value is refused.
  struct Row {
    const char* option;
    std::unique_ptr<PoseSink> (*open)(std::string_view value, int serverPort, std::string& error);
  };
  // Every output, in the order their sinks get the poses.
  static const std::vector<Row>& table();

  PoseOutputs();
  ~PoseOutputs();
  PoseOutputs(PoseOutputs&& other) noexcept;
  PoseOutputs& operator=(PoseOutputs&& other) noexcept;

  // Smooth the new poses: "" with the default parameters, else
  // "MIN_CUTOFF,BETA" (OneEuroParameters::parse). False, changing nothing,
  // with `error` worded for the user, when the text is no such pair.
  bool setSmoothing(std::string_view parameters, std::string& error);
  // Adds the output of the row for `option` with `value` (its sink made
  // here, once). False, changing nothing, with `error` worded for the user,
  // when the row refuses the value or no row has that option. An option
  // added again replaces its sink. Only before the first attachTo.
  bool add(std::string_view option, std::string_view value, int serverPort, std::string& error);

  // The points the user wears (base/PointModel.h): the two-LED model until
  // set. Only before the first attachTo.
  void setPointModel(const PointModel& model) { d_pointModel = model; }
  const PointModel& pointModel() const { return d_pointModel; }

  bool smoothing() const { return d_smoothing != nullptr; }
  // Whether the output of `option` was added.
  bool has(std::string_view option) const;

  // Gives `tracker` the point model, the smoothing, when set, and every
  // added output's sink (in table order); leaves the device's defaults
  // otherwise.
  void attachTo(vrpn_Tracker_Nodvane& tracker) const;

 private:
  PointModel d_pointModel;
  std::unique_ptr<OneEuroParameters> d_smoothing;
  // Table order; the option of each row added.
  std::vector<std::pair<std::string, std::unique_ptr<PoseSink>>> d_sinks;
};
