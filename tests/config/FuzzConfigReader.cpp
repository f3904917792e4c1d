// libFuzzer target for the configuration reader. Contract on any bytes: either
// a valid record is assigned, or NotAConfig / InvalidLEDDistance /
// InvalidTrackerName is thrown and the receiving record is unchanged.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "config/ConfigFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TrackerConfig before(0.5f, "Sentinel");
  TrackerConfig config = before;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  bool threw = false;
  try {
    in >> config;
  } catch (const NotAConfig&) {
    threw = true;
  } catch (const InvalidLEDDistance&) {
    threw = true;
  } catch (const InvalidTrackerName&) {
    threw = true;
  }
  if (threw) {
    if (config.ledDistance != before.ledDistance || config.trackerName != before.trackerName) std::abort();
  } else {
    const bool valid = std::isfinite(config.ledDistance) && config.ledDistance > 0.0f && config.ledDistance <= 1.0f &&
                       !config.trackerName.empty() && config.trackerName.find_first_of(" \r\n") == std::string::npos;
    if (!valid) std::abort();
  }
  return 0;
}
