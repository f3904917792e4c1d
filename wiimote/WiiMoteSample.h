// One reading of the Wii Remote, already converted to the device's channel
// meaning (base/WiiMoteChannels.h), as a backend hands it to the
// device. Plain data: copied between the device's thread and the main thread.

#pragma once
#include <sys/time.h>
#include <array>
#include <cstdint>

#include "base/WiiMoteChannels.h"

// The pose of the simulated head that produced a sample: position in metres,
// orientation as a unit quaternion (x, y, z, w), both in the remote's camera
// frame (x along published pixel x, y along published pixel y, z forward).
struct WiiMoteTruth {
  double position[3] = {0, 0, 0};
  double orientation[4] = {0, 0, 0, 1};
};

struct WiiMoteSample {
  // When the remote took the reading; the device stamps its reports with it.
  struct timeval time {};
  // All channels, in the device's meaning: 0 battery fraction, 1-3 acceleration
  // in g, 4-15 spots (x, y, size; -1 for an empty slot), the rest 0 unless an
  // expansion feeds them.
  std::array<double, nodvane::kWiiMoteChannels> channel{};
  // The remote's button word in the library's bit order (bit 0 = "2",
  // bit 7 = Home, ...); the device reorders it.
  std::uint16_t buttons = 0;
  // Report this sample even when no channel changed (recorded data is
  // replayed one report per line).
  bool forceReport = false;
  // Set by the simulator: the true head pose behind this sample.
  bool hasTruth = false;
  WiiMoteTruth truth;
};
