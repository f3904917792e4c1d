#pragma once
// The analog channel layout of the Wii Remote device (vrpn_WiiMote), the one
// definition that the device, its backends and every reader of its reports
// (the tracker's pose estimation, the battery display) use. Here, and not in
// wiimote/, because the readers may not include the device's folder.
//
//   0       battery, fraction of a full charge (0..1)
//   1-3     accelerometer x, y, z in g
//   4-15    four IR spot slots, x, y, size each; -1, -1, -1 for an empty slot
//   16-95   expansion controllers

namespace nodvane {

// Number of analog channels the device publishes.
constexpr int kWiiMoteChannels = 96;
// The battery level, a fraction of a full charge.
constexpr int kWiiMoteBatteryChannel = 0;
// The first of the three accelerometer channels (x, y, z in g).
constexpr int kWiiMoteAccelerometerChannel = 1;
// The first channel of the infrared spot slots; slot i is x, y, size at
// kWiiMoteFirstSpotChannel + 3 i, + 1, + 2.
constexpr int kWiiMoteFirstSpotChannel = 4;
// Number of spot slots, and channels per slot.
constexpr int kWiiMoteSpotSlots = 4;
constexpr int kWiiMoteChannelsPerSpot = 3;

}  // namespace nodvane
