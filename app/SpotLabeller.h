#pragma once
#include <array>

#include "app/TrackingControl.h"
#include "base/PointModel.h"
#include "base/WiiMoteChannels.h"

// Which of a rigid model's points each spot slot shows, for the Camera tab
// (TrackingControl::spotPoints): the model's points, placed by a head-frame
// pose (tracking/SpotCamera.h: x right, y up, z away from the camera; the
// orientation turns the model's frame into it), are projected onto the
// camera's grid by SpotCamera::project; then, closest pair first, each
// present spot is matched to the nearest projected point not yet taken, when
// it lies within TrackingControl::spotMatchRadius grid units of it. One spot
// per point and one point per spot; -1 for a slot left without a point.
// Nothing matches with the two-LED model or a pose that is not finite.
//
// Pure; no allocation.
class SpotLabeller {
 public:
  using Slots = std::array<int, nodvane::kWiiMoteSpotSlots>;
  using Spots = std::array<TrackingControl::CameraSpot, nodvane::kWiiMoteSpotSlots>;

  // `position` in metres, `orientation` a unit quaternion x, y, z, w, as the
  // tracker reports them.
  static Slots match(const PointModel& model, const Spots& spots, const std::array<double, 3>& position,
                     const std::array<double, 4>& orientation);
};
