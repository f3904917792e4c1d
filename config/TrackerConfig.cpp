#include "config/TrackerConfig.h"

#include <cmath>

TrackerConfig::TrackerConfig(float distance, const std::string& name) : ledDistance(distance), trackerName(name) {
  // A NaN passes both comparisons, so it is refused explicitly: it would
  // otherwise reach the pose arithmetic.
  if (std::isnan(ledDistance) || ledDistance <= 0.0f || ledDistance > 1.0f) {
    throw InvalidLEDDistance();
  }
  // Line ends are refused too: the four-line file cannot hold them, so such a
  // name would not survive a save and a reopen.
  if (trackerName.empty() || trackerName.find_first_of(" \n\r") != std::string::npos) {
    throw InvalidTrackerName();
  }
}

TrackerConfig TrackerConfig::defaults() { return TrackerConfig(0.205f, "Tracker0"); }
