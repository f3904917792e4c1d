#pragma once
#include <string>

#include "config/InvalidLEDDistance.h"
#include "config/InvalidTrackerName.h"
#include "config/NotAConfig.h"

// The two parameters the head tracker device is built with. Valid by
// construction: the only constructor validates, copies carry a valid record
// unchanged. Used on the program's one thread only.
struct TrackerConfig {
  float ledDistance;        // metres, in (0, 1]
  std::string trackerName;  // VRPN device name: not empty, no space, CR or LF

  // Throws InvalidLEDDistance (checked first) or InvalidTrackerName.
  TrackerConfig(float ledDistance, const std::string& trackerName);

  // The starting record every party builds: 0.205 m and "Tracker0".
  static TrackerConfig defaults();
};
