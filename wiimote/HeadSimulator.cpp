/*
 * Generates the samples a tilted camera would report for a head moving along a configured path,
 * together with the true pose. Each call of next() turns the sample index into a time, takes the
 * world pose for it, carries the head's points into the camera frame, projects them to pixels,
 * merges close spots and puts the result into slots. The index, the random generator and the slot
 * table carry over between calls, so a sample depends on the calls before it, while the pose
 * functions use only the time and the configuration. World and camera have y down, the head frame
 * has y up.
 */
#include "wiimote/HeadSimulator.h"

#include <algorithm>
#include <cmath>

#include "base/WiiMoteChannels.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
double rad(double deg) { return deg * kPi / 180.0; }

struct M3 {
  double m[3][3];
};

M3 mul(const M3& a, const M3& b) {
  M3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
  return r;
}

M3 transpose(const M3& a) {
  M3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[j][i];
  return r;
}

// out must not be the same array as v: later rows still read all of v after out[0] is written.
void apply(const M3& a, const double v[3], double out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = a.m[i][0] * v[0] + a.m[i][1] * v[1] + a.m[i][2] * v[2];
}

M3 rotX(double a) { return M3{{{1, 0, 0}, {0, std::cos(a), -std::sin(a)}, {0, std::sin(a), std::cos(a)}}}; }
M3 rotY(double a) { return M3{{{std::cos(a), 0, std::sin(a)}, {0, 1, 0}, {-std::sin(a), 0, std::cos(a)}}}; }
M3 rotZ(double a) { return M3{{{std::cos(a), -std::sin(a), 0}, {std::sin(a), std::cos(a), 0}, {0, 0, 1}}}; }

// Rotation matrix of a unit quaternion (x, y, z, w) and back.
M3 fromQuat(const double q[4]) {
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  return M3{{{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
             {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
             {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}}};
}

void toQuat(const M3& r, double q[4]) {
  const double t = r.m[0][0] + r.m[1][1] + r.m[2][2];
  // Each branch divides by s, four times the component it takes from the diagonal. Taking the
  // largest diagonal entry when the trace is not positive keeps that component at 0.5 or more, so
  // s stays away from zero. A half turn about x, diag(1, -1, -1), has trace -1 and takes the
  // second branch: s = 4 and q = (1, 0, 0, 0).
  if (t > 0) {
    const double s = std::sqrt(t + 1.0) * 2;
    q[3] = 0.25 * s;
    q[0] = (r.m[2][1] - r.m[1][2]) / s;
    q[1] = (r.m[0][2] - r.m[2][0]) / s;
    q[2] = (r.m[1][0] - r.m[0][1]) / s;
  } else if (r.m[0][0] > r.m[1][1] && r.m[0][0] > r.m[2][2]) {
    const double s = std::sqrt(1.0 + r.m[0][0] - r.m[1][1] - r.m[2][2]) * 2;
    q[3] = (r.m[2][1] - r.m[1][2]) / s;
    q[0] = 0.25 * s;
    q[1] = (r.m[0][1] + r.m[1][0]) / s;
    q[2] = (r.m[0][2] + r.m[2][0]) / s;
  } else if (r.m[1][1] > r.m[2][2]) {
    const double s = std::sqrt(1.0 + r.m[1][1] - r.m[0][0] - r.m[2][2]) * 2;
    q[3] = (r.m[0][2] - r.m[2][0]) / s;
    q[0] = (r.m[0][1] + r.m[1][0]) / s;
    q[1] = 0.25 * s;
    q[2] = (r.m[1][2] + r.m[2][1]) / s;
  } else {
    const double s = std::sqrt(1.0 + r.m[2][2] - r.m[0][0] - r.m[1][1]) * 2;
    q[3] = (r.m[1][0] - r.m[0][1]) / s;
    q[0] = (r.m[0][2] + r.m[2][0]) / s;
    q[1] = (r.m[1][2] + r.m[2][1]) / s;
    q[2] = 0.25 * s;
  }
  // One sign for one rotation: w >= 0.
  if (q[3] < 0)
    for (int i = 0; i < 4; ++i) q[i] = -q[i];
}

// The remote's orientation in the world: pitch about the camera's x axis
// (camera end up), then roll about its own viewing axis.
M3 remoteRotation(const HeadSimulator::Config& c) { return mul(rotX(rad(c.tiltDeg[0])), rotZ(rad(c.tiltDeg[1]))); }

// F = diag(1, -1, 1): world (y down) <-> head frame (y up), both ways.
M3 flipY(const M3& r) {
  // F on both sides negates an entry once for each index equal to 1, so [1][1] is negated twice
  // and keeps its sign.
  M3 out = r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if ((i == 1) != (j == 1)) out.m[i][j] = -out.m[i][j];
  return out;
}

double deg(double radians) { return radians * 180.0 / kPi; }

// The angle amplitude of a turning path, radians.
double angleAmplitude(const HeadSimulator::Config& c, double pathDefaultDeg) {
  // A negative setting selects the path's default; 0 is a real amplitude and holds the angle
  // still.
  return rad(c.angleAmplitudeDeg >= 0 ? c.angleAmplitudeDeg : pathDefaultDeg);
}

// Where the head's points sit on the head, world axes (y down), metres.
int headPoints(const HeadSimulator::Config& c, double out[PointModel::kMaxPoints][3]) {
  if (!c.model.isRigid()) {
    const double half = c.ledDistance / 2;
    const double two[2][3] = {{half, 0, 0}, {-half, 0, 0}};
    for (int i = 0; i < 2; ++i)
      for (int k = 0; k < 3; ++k) out[i][k] = two[i][k];
    return 2;
  }
  for (int i = 0; i < c.model.count(); ++i) {
    const PointModel::Point& p = c.model.point(i);
    out[i][0] = p[0];
    out[i][1] = -p[1];
    out[i][2] = p[2];
  }
  return c.model.count();
}

}  // namespace

HeadSimulator::HeadSimulator(const Config& config) : d_config(config), d_rng(config.seed) {}

void HeadSimulator::setSensitivity(int level) { d_level = std::clamp(level, 1, 5); }

WiiMoteTruth HeadSimulator::headPoseAt(double t) const {
  const Config& c = d_config;
  double p[3] = {c.position[0], c.position[1], c.position[2]};
  double yaw = rad(c.rotationDeg[0]), pitch = rad(c.rotationDeg[1]), roll = rad(c.rotationDeg[2]);
  // A period of zero or less gives w = 0: the sine terms vanish and the head keeps its starting
  // pose on each path.
  const double w = c.period > 0 ? 2 * kPi / c.period : 0.0;
  switch (c.path) {
    case Path::Still: break;
    case Path::Sway:
      p[0] += c.amplitude * std::sin(w * t);
      roll += rad(10.0) * std::sin(w * t);
      break;
    case Path::FigureEight:
      p[0] += c.amplitude * std::sin(w * t);
      // Twice the frequency at half the height closes the eight: a quarter period in, x is at full
      // amplitude while y is back at its centre.
      p[1] += 0.5 * c.amplitude * std::sin(2 * w * t);
      roll += rad(5.0) * std::sin(w * t);
      break;
    case Path::YawSweep: yaw += angleAmplitude(c, 45.0) * std::sin(w * t); break;
    case Path::PitchSweep: pitch += angleAmplitude(c, 30.0) * std::sin(w * t); break;
    case Path::HeadFigureEight: {
      const double a = angleAmplitude(c, 45.0);
      yaw += a * std::sin(w * t);
      pitch += 0.5 * a * std::sin(2 * w * t);
      roll += a / 9 * std::sin(w * t);
      break;
    }
  }
  WiiMoteTruth truth;
  for (int i = 0; i < 3; ++i) truth.position[i] = p[i];
  // Read from the right: roll is applied first, then pitch, then yaw. headPoseInHeadFrame() takes
  // its angles apart in the same order.
  toQuat(mul(rotY(yaw), mul(rotX(pitch), rotZ(roll))), truth.orientation);
  return truth;
}

HeadSimulator::HeadPose HeadSimulator::headPoseInHeadFrame(double t) const {
  const WiiMoteTruth world = headPoseAt(t);
  const M3 toCamera = transpose(remoteRotation(d_config));
  double position[3];
  apply(toCamera, world.position, position);
  const M3 r = flipY(mul(toCamera, fromQuat(world.orientation)));
  HeadPose pose;
  pose.position[0] = position[0];
  pose.position[1] = -position[1];
  pose.position[2] = position[2];
  toQuat(r, pose.orientation);
  // R = Ry(a) Rx(b) Rz(c): r[1][2] = -sin b, r[0][2] / r[2][2] = tan a,
  // r[1][0] / r[1][1] = tan c.
  const double b = std::asin(std::clamp(-r.m[1][2], -1.0, 1.0));
  // flipY() reverses turns about x and z but not about y, hence the differing signs here. With an
  // untilted remote and a still head, rotationDeg {20, 10, 5} becomes yawDeg -20, pitchDeg -10 and
  // rollDeg 5. The clamp above keeps rounding just past 1 from making asin return NaN.
  pose.yawDeg = -deg(std::atan2(r.m[0][2], r.m[2][2]));
  pose.pitchDeg = deg(b);
  pose.rollDeg = -deg(std::atan2(r.m[1][0], r.m[1][1]));
  return pose;
}

bool HeadSimulator::hidden(int point, double t) const {
  const Config& c = d_config;
  if (!(c.hideEvery > 0) || !(c.hideFor > 0)) return false;
  const int count = c.model.isRigid() ? c.model.count() : 2;
  // A microsecond of slack so that the 10 ms sample times, which are not
  // exact in binary, fall on the side of a boundary their decimal value is on.
  const double slack = 1e-6;
  // n counts the intervals begun, and the points take turns. With hideEvery 2, hideFor 0.5 and two
  // points, point 0 is hidden from 2.0 s to 2.5 s, point 1 from 4.0 s to 4.5 s, and point 0 again
  // from 6.0 s.
  const double n = std::floor((t + slack) / c.hideEvery);
  // Nothing is hidden before the first interval has passed. The upper bound keeps n where a double
  // still counts in whole steps, and its negated form also rejects NaN.
  if (n < 1 || !(n < 1e15)) return false;
  if (t - n * c.hideEvery >= c.hideFor - slack) return false;
  return static_cast<int>(std::fmod(n - 1, count)) == point;
}

bool HeadSimulator::project(const double point[3], double noiseU, double noiseV, int& u, int& v) {
  if (!(point[2] > 1e-6)) return false;
  // Pixels grow with the angle off the viewing axis, not with its tangent, and the axis itself
  // lands on (512, 384). Noise is added before the bounds test, so it can push a spot off the
  // sensor. u and v are written only on success.
  const double fu = 512.0 + std::atan2(point[0], point[2]) / kRadiansPerPixel + noiseU;
  const double fv = 384.0 + std::atan2(point[1], point[2]) / kRadiansPerPixel + noiseV;
  if (!std::isfinite(fu) || !std::isfinite(fv)) return false;
  const double ru = std::round(fu), rv = std::round(fv);
  if (ru < 0 || ru > 1023 || rv < 0 || rv > 767) return false;
  u = static_cast<int>(ru);
  v = static_cast<int>(rv);
  return true;
}

WiiMoteSample HeadSimulator::next() {
  const Config& c = d_config;
  const double t = static_cast<double>(d_index) * kSampleInterval;
  ++d_index;

  WiiMoteSample s;
  const M3 remote = remoteRotation(c);
  const M3 toCamera = transpose(remote);

  // Truth: the head pose in the camera frame.
  const WiiMoteTruth world = headPoseAt(t);
  const M3 head = fromQuat(world.orientation);
  // The truth stays in camera axes with y down, unlike the result of headPoseInHeadFrame().
  apply(toCamera, world.position, s.truth.position);
  toQuat(mul(toCamera, head), s.truth.orientation);
  s.hasTruth = true;
  d_lastTime = t;

  // The head's points (the two LEDs, or the model's), merged groups, extra lights.
  struct Spot {
    bool seen = false;
    double fu = 0, fv = 0;  // unrounded, for the merge test
    int u = 0, v = 0, size = 0;
  } spots[kSources];
  const double range = 1.5 + 0.5 * (d_level - 1);
  // The distribution needs a positive deviation; the 1.0 only satisfies that, since no value is
  // drawn when pixelNoise is not positive.
  std::normal_distribution<double> noise(0.0, c.pixelNoise > 0 ? c.pixelNoise : 1.0);
  double local[PointModel::kMaxPoints][3];
  const int points = headPoints(c, local);
  for (int i = 0; i < points; ++i) {
    double offset[3], led[3], cam[3];
    apply(head, local[i], offset);
    for (int k = 0; k < 3; ++k) led[k] = world.position[k] + offset[k];
    apply(toCamera, led, cam);
    // Draw the noise whether or not the spot is seen, so the random sequence
    // does not depend on visibility.
    const double nu = c.pixelNoise > 0 ? noise(d_rng) : 0.0;
    const double nv = c.pixelNoise > 0 ? noise(d_rng) : 0.0;
    Spot& sp = spots[i];
    const double dist = std::sqrt(cam[0] * cam[0] + cam[1] * cam[1] + cam[2] * cam[2]);
    if (!hidden(i, t) && dist <= range && project(cam, nu, nv, sp.u, sp.v)) {
      sp.seen = true;
      // The same noise as in project(), so the merge test sees the position that was reported,
      // before rounding.
      sp.fu = 512.0 + std::atan2(cam[0], cam[2]) / kRadiansPerPixel + nu;
      sp.fv = 384.0 + std::atan2(cam[1], cam[2]) / kRadiansPerPixel + nv;
      // Nearer lights and higher levels look bigger: at 1.5 m, level 3 gives 3.0 / 1.5 + 0 = 2 and
      // level 5 gives 4. project() has already ensured that cam[2] is positive.
      sp.size = c.forcedSize >= 0 ? std::min(c.forcedSize, 15)
                                  : std::clamp(static_cast<int>(std::lround(3.0 / cam[2] + (d_level - 3))), 1, 15);
    }
  }
  // Merging: points joined by pairs closer than 8 units form one group.
  int group[PointModel::kMaxPoints];
  for (int i = 0; i < points; ++i) group[i] = i;
  for (int i = 0; i < points; ++i)
    for (int j = i + 1; j < points; ++j)
      if (spots[i].seen && spots[j].seen && std::hypot(spots[i].fu - spots[j].fu, spots[i].fv - spots[j].fv) < 8.0) {
        // The whole group of j is relabelled, so closeness chains: spots at u = 100, 106 and 112
        // on one row become one group, although the outer two are 12 apart.
        const int from = group[j], to = group[i];
        for (int k = 0; k < points; ++k)
          if (group[k] == from) group[k] = to;
      }
  for (int g = 0; g < points; ++g) {
    int mask = 0, members = 0, largest = 0;
    double su = 0, sv = 0;
    for (int i = 0; i < points; ++i)
      if (group[i] == g && spots[i].seen) {
        mask |= 1 << i;
        ++members;
        su += spots[i].fu;
        sv += spots[i].fv;
        largest = std::max(largest, spots[i].size);
      }
    if (members < 2) continue;
    // The members' bit mask picks the source, so points 0 and 1 together are kMergedSource + 3. A
    // group that gains or loses a member becomes a different source and is given a slot afresh.
    Spot& m = spots[kMergedSource + mask];
    m.seen = true;
    m.u = static_cast<int>(std::lround(su / members));
    m.v = static_cast<int>(std::lround(sv / members));
    m.size = c.forcedSize >= 0 ? std::min(c.forcedSize, 15) : std::min(largest + 1, 15);
    for (int i = 0; i < points; ++i)
      if (mask & (1 << i)) spots[i].seen = false;
  }

  // Extra lights skip the noise, range, hiding and merging steps; one outside the sensor is
  // dropped.
  for (int e = 0; e < std::clamp(c.extraSpotCount, 0, 2); ++e) {
    Spot& sp = spots[kExtraSource + e];
    const double u = std::round(c.extraSpots[e][0]), v = std::round(c.extraSpots[e][1]);
    if (u >= 0 && u <= 1023 && v >= 0 && v <= 767) {
      sp.seen = true;
      sp.u = static_cast<int>(u);
      sp.v = static_cast<int>(v);
      sp.size = std::clamp(static_cast<int>(std::lround(c.extraSpots[e][2])), 0, 15);
    }
  }

  // Slots: keep, empty, then fill the lowest free slot.
  for (int& src : d_slotSource)
    if (src >= 0 && !spots[src].seen) src = -1;
  // A light keeps its slot while it is seen. If points 0 and 1 hold slots 0 and 1 and then merge,
  // both slots are emptied and the merged spot takes slot 0. A light that finds no free slot is
  // left out of this sample and tried again on the next.
  for (int src = 0; src < kSources; ++src) {
    if (!spots[src].seen || std::find(std::begin(d_slotSource), std::end(d_slotSource), src) != std::end(d_slotSource))
      continue;
    for (int& slot : d_slotSource)
      if (slot < 0) {
        slot = src;
        break;
      }
  }
  for (int k = 0; k < nodvane::kWiiMoteSpotSlots; ++k) {
    double* ch = &s.channel[nodvane::kWiiMoteFirstSpotChannel + nodvane::kWiiMoteChannelsPerSpot * k];
    if (d_slotSource[k] < 0) {
      ch[0] = ch[1] = ch[2] = -1;
    } else {
      const Spot& sp = spots[d_slotSource[k]];
      ch[0] = sp.u;
      ch[1] = sp.v;
      ch[2] = sp.size;
    }
  }

  // Accelerometer: "up" (world -y) in the remote's axes, quantised like the
  // hardware's 8-bit readings.
  const double upWorld[3] = {0, -1, 0};
  double upCam[3];
  apply(toCamera, upWorld, upCam);
  // Camera axes in the remote's accelerometer axes: x -> -x, y -> -z, z -> -y.
  const double acc[3] = {-upCam[0], -upCam[2], -upCam[1]};
  std::uniform_int_distribution<int> accNoise(-std::max(c.accelNoise, 0), std::max(c.accelNoise, 0));
  for (int k = 0; k < 3; ++k) {
    // Rounding to whole counts before scaling back leaves steps of 1 / (kAccOne - kAccZero) g.
    // Noise is added in counts, and the clamp comes after it so that the result still fits 8 bits.
    int counts = static_cast<int>(std::lround(kAccZero + acc[k] * (kAccOne - kAccZero)));
    if (c.accelNoise > 0) counts += accNoise(d_rng);
    counts = std::clamp(counts, 0, 255);
    s.channel[nodvane::kWiiMoteAccelerometerChannel + k] = static_cast<double>(counts - kAccZero) /
                                                           (kAccOne - kAccZero);
  }
  s.channel[nodvane::kWiiMoteBatteryChannel] = std::clamp(c.battery, 0.0, 1.0);
  return s;
}
