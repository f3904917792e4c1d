#pragma once
#include <memory>
#include <string>
#include <string_view>

class OpentrackSender;
class vrpn_Tracker_Nodvane;
struct OneEuroParameters;

// What every head tracker device the controller creates gets besides its
// VRPN reports: the smoothing of its poses (nodvane --smooth) and the
// opentrack output (nodvane --opentrack). Neither by default: a device then
// behaves exactly as without this object.
//
// The entry point (gui/main.cpp) makes one before anything starts (a value
// refused here is its usage error) and hands it to the controller
// (TrackingSystem's constructor), which attaches it to each device it
// creates. The opentrack sender lives here, not in a device: a device's pose
// listener only refers to it, so the sender outlives the devices, and
// attachTo must only be given devices that are deleted before this object.
//
// Threading: the program's one thread (the pose listener runs inside the
// device's mainloop). Move-only; a move keeps the sender where it is, so
// devices attached before the move keep sending to it.
class PoseOutputs {
 public:
  PoseOutputs();
  ~PoseOutputs();
  PoseOutputs(PoseOutputs&& other) noexcept;
  PoseOutputs& operator=(PoseOutputs&& other) noexcept;

  // Smooth the new poses: "" with the default parameters, else
  // "MIN_CUTOFF,BETA" (OneEuroParameters::parse). False, changing nothing,
  // with `error` worded for the user, when the text is no such pair.
  bool setSmoothing(std::string_view parameters, std::string& error);
  // Send the new poses to opentrack at "[HOST:]PORT" (OpentrackSender::open),
  // which must not be `serverPort` (this program's VRPN server) on this host:
  // the name is resolved and the socket made here, once. False, changing
  // nothing, with `error` worded for the user, when that fails.
  bool setOpentrack(std::string_view address, int serverPort, std::string& error);

  bool smoothing() const { return d_smoothing != nullptr; }
  bool opentrack() const { return d_opentrack != nullptr; }

  // Gives `tracker` the smoothing, when set, and a pose listener that sends
  // each new pose to opentrack, when set; leaves the device's defaults
  // otherwise.
  void attachTo(vrpn_Tracker_Nodvane& tracker) const;

 private:
  std::unique_ptr<OneEuroParameters> d_smoothing;
  std::unique_ptr<OpentrackSender> d_opentrack;
};
