// A simulated head wearing two infrared LEDs in front of a simulated Wii
// Remote, producing the channel values the real remote would give. Pure and
// deterministic: the same configuration (including the seed) gives the same
// samples. Not thread-safe; one owner.
//
// Frames. The world frame is the camera frame of the remote lying level:
// x along increasing published pixel x, y along increasing published pixel y
// (down), z forward along the viewing axis towards the user. The remote may be
// tilted (pitch: camera end up; roll: its left side up); the camera turns with
// it, and the accelerometer reads the "up" direction in the remote's axes
// (+x to the remote's left, +y towards the expansion-port end, +z out of the
// button face), so level gives (0, 0, 1), pitch p gives (0, -sin p, cos p),
// roll r gives (sin r, 0, cos r). Published x already includes the mirroring
// a real camera needs, i.e. the simulator works in the channels' own frame.
//
// Camera. 1024 x 768 grid, centre (512, 384), 0.0007329019319898063 rad per
// grid unit (43 degrees over 1024), angular along each axis:
//   u = 512 + atan2(X, Z) / k,   v = 384 + atan2(Y, Z) / k.
// Two points d apart centred on the axis at distance z thus appear
// 2 atan(d / 2z) / k apart, which is what the pose estimation inverts.
// Spots are rounded to whole grid units; a spot outside 0..1023 x 0..767, at
// or behind the camera, or farther than the range of the sensitivity level
// (1.5 m + 0.5 m per level above 1) is not seen. Two spots closer than 8 grid
// units merge into one at their midpoint, one size larger. Size model:
// clamp(round(3 m / Z + (level - 3)), 1, 15), or a forced size.
// Slots behave like the camera's: a spot keeps its slot while visible, a lost
// spot empties its slot (-1, -1, -1), a new spot takes the lowest free slot
// (the LEDs before the extra lights when they appear together); at most four.

#pragma once
#include <cstdint>
#include <random>

#include "wiimote/WiiMoteSample.h"

class HeadSimulator {
 public:
  enum class Path { Still, Sway, FigureEight };

  struct Config {
    Path path = Path::Sway;
    // Centre of the path, world frame, metres.
    double position[3] = {0.0, 0.0, 1.0};
    // Head orientation at the centre of the path, degrees: yaw about y,
    // pitch about x, roll about z (applied in that order: R = Ry Rx Rz).
    double rotationDeg[3] = {0.0, 0.0, 0.0};
    // Sway: x +- amplitude and roll +- 10 degrees; figure-eight: x +- amplitude,
    // y +- amplitude / 2 at twice the rate, roll +- 5 degrees. One period, s.
    double amplitude = 0.1;
    double period = 4.0;
    // Remote tilt, degrees: pitch (camera end up), roll (left side up).
    double tiltDeg[2] = {0.0, 0.0};
    // Gaussian pixel noise (standard deviation, grid units) before rounding.
    double pixelNoise = 0.0;
    // Accelerometer noise: uniform in -n..n counts (the hardware shows about 1).
    int accelNoise = 0;
    std::uint64_t seed = 1;
    double ledDistance = 0.205;
    double battery = 0.875;
    // Spot size for every LED spot when >= 0 (0 tests the tracker's rejection).
    int forcedSize = -1;
    // Up to two fixed extra lights (a lamp, a reflection) seen at these grid
    // positions with these sizes, whatever the head does; count 0 = none.
    int extraSpotCount = 0;
    double extraSpots[2][3] = {{0, 0, 0}, {0, 0, 0}};  // u, v, size
  };

  static constexpr double kRadiansPerPixel = 0.0007329019319898063;
  static constexpr double kSampleInterval = 0.01;  // seconds: 100 samples per second
  // Accelerometer calibration the simulator quantises with (counts).
  static constexpr int kAccZero = 0x80;
  static constexpr int kAccOne = 0x9A;

  explicit HeadSimulator(const Config& config);

  const Config& config() const { return d_config; }
  void setSensitivity(int level);  // 1..5, clamped
  int sensitivity() const { return d_level; }

  // The head pose at simulated time t (seconds from the first sample), world frame.
  WiiMoteTruth headPoseAt(double t) const;
  // The next sample (the first at t = 0, then every 10 ms): channels, truth in
  // the camera frame. `time` is left for the caller to stamp.
  WiiMoteSample next();
  // Index of the sample next() returns next.
  std::uint64_t index() const { return d_index; }

  // Projects a camera-frame point (metres) plus noise (grid units) onto the
  // grid; false when the point is not seen. Range and size are not checked.
  static bool project(const double point[3], double noiseU, double noiseV, int& u, int& v);

 private:
  Config d_config;
  int d_level = 3;
  std::uint64_t d_index = 0;
  // 0 = LED +x, 1 = LED -x, 2 = merged blob, 3 and 4 = extra lights
  int d_slotSource[4] = {-1, -1, -1, -1};
  std::mt19937_64 d_rng;
};
