// A simulated head wearing infrared points in front of a simulated Wii
// Remote, producing the channel values the real remote would give: the two
// LEDs of the two-spot pose (the default model) or any rigid model of three
// or four points (base/PointModel.h). Pure and deterministic: the same
// configuration (including the seed) gives the same samples. Not
// thread-safe; one owner.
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
// The head. Its position is the point it turns about; its orientation
// R = Ry(yaw) Rx(pitch) Rz(roll) in the world frame. The two LEDs sit at
// (+-ledDistance / 2, 0, 0) of the head; a rigid model's point p (head frame of
// the model: x right, y up, z towards the back of the head, pivot included)
// sits at position + R F p, F = diag(1, -1, 1) turning its y up into the
// world's y down. headPoseInHeadFrame() gives the same pose in the
// right-handed head frame (x right, y up, z away from the camera):
// position F p, orientation F R F = Ry(yaw) Rx(-pitch) Rz(-roll).
//
// Camera. 1024 x 768 grid, centre (512, 384), 0.0007329019319898063 rad per
// grid unit (43 degrees over 1024), angular along each axis:
//   u = 512 + atan2(X, Z) / k,   v = 384 + atan2(Y, Z) / k.
// Two points d apart centred on the axis at distance z thus appear
// 2 atan(d / 2z) / k apart, which is what the pose estimation inverts.
// Spots are rounded to whole grid units; a spot outside 0..1023 x 0..767, at
// or behind the camera, or farther than the range of the sensitivity level
// (1.5 m + 0.5 m per level above 1) is not seen. Spots closer than 8 grid
// units merge: each group of points linked by such pairs is one spot at their
// mean position (for two, the midpoint), one size larger than the largest.
// Size model: clamp(round(3 m / Z + (level - 3)), 1, 15), or a forced size.
// Slots behave like the camera's: a spot keeps its slot while visible, a lost
// spot empties its slot (-1, -1, -1), a new spot takes the lowest free slot
// (the model's points in their order, then merged spots, then the extra
// lights, when they appear together); at most four.
#pragma once
#include <cstdint>
#include <random>

#include "base/PointModel.h"
#include "wiimote/WiiMoteSample.h"

class HeadSimulator {
 public:
  enum class Path { Still, Sway, FigureEight, YawSweep, PitchSweep, HeadFigureEight };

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
    // The turning paths, all about the head's position, which stays put:
    // yaw-sweep yaw +- A; pitch-sweep pitch +- A; head-figure-eight yaw +- A,
    // pitch +- A / 2 at twice the rate, roll +- A / 9. A in degrees; below 0
    // the path's own: 45 for yaw-sweep and head-figure-eight, 30 for pitch-sweep.
    double angleAmplitudeDeg = -1.0;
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
    // What the head wears: the two LEDs (ledDistance apart) or a rigid model.
    PointModel model;
    // When hideEvery > 0 and hideFor > 0: the n-th hiding (n = 1, 2, ...)
    // hides model point (n - 1) mod count (the two LEDs count as points 0
    // and 1) from n * hideEvery s for hideFor s; a hidden point is not seen,
    // so its slot empties as a lost spot's does.
    double hideEvery = 0;
    double hideFor = 0;
  };

  // The true pose in the head frame (x right, y up, z away from the camera;
  // right-handed) of the remote's camera: position of the point the head
  // turns about, metres; orientation as a unit quaternion (x, y, z, w), w >= 0;
  // and its angles as opentrack takes them, degrees, from the orientation
  // taken apart as R = Ry(a) Rx(b) Rz(c): yawDeg = -a (positive turning
  // right), pitchDeg = b (positive looking up), rollDeg = -c (positive rolling
  // right).
  struct HeadPose {
    double position[3] = {0, 0, 0};
    double orientation[4] = {0, 0, 0, 1};
    double yawDeg = 0, pitchDeg = 0, rollDeg = 0;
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
  // The same pose in the head frame of the (possibly tilted) remote's camera.
  HeadPose headPoseInHeadFrame(double t) const;
  // The head-frame pose behind the sample next() returned last (the pose at
  // t = 0 before the first). Computed when asked.
  HeadPose lastHeadPose() const { return headPoseInHeadFrame(d_lastTime); }
  // True when model point `point` is hidden at time t by the hide schedule.
  bool hidden(int point, double t) const;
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
  // What each slot shows: model point i (0..3), a merged group of points
  // (kMergedSource + the bit mask of its points) or extra light e
  // (kExtraSource + e); -1 when empty. Ascending order is the order new
  // spots take free slots in.
  static constexpr int kMergedSource = 4;
  static constexpr int kExtraSource = kMergedSource + 16;
  static constexpr int kSources = kExtraSource + 2;
  int d_slotSource[4] = {-1, -1, -1, -1};
  std::mt19937_64 d_rng;
  double d_lastTime = 0;  // of the sample next() returned last
};
