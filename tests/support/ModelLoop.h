#pragma once
// The six-degree pose in closed loop, without VRPN: a simulated head wearing
// a rigid model (HeadSimulator) in front of the simulated camera, its spots
// handed straight to ModelPoseSolver, each pose compared with the
// simulator's true pose in the head frame. Shared by the closed-loop tests
// and the accuracy bench, so that both measure the same thing.
#include <cstdint>
#include <string>

#include "wiimote/HeadSimulator.h"

namespace modelloop {

// A still head at (0, 0, distance) m turned by opentrack's angles (yaw
// positive turning right, pitch positive looking up, roll positive rolling
// right), degrees.
struct StillCase {
  std::string model;  // --model text
  double distance = 1.0;
  double yaw = 0, pitch = 0, roll = 0;
  double noise = 0;  // grid units
  int frames = 50;
  std::uint64_t seed = 1;
};

// Errors against the truth over the frames that gave a pose.
struct Errors {
  int frames = 0;  // frames with every point of the model seen
  int unseen = 0;  // frames with fewer spots than points (merged in the camera)
  int poses = 0;   // frames with a pose
  double yawSquares = 0, pitchSquares = 0, rollSquares = 0, positionSquares = 0;  // deg^2, m^2
  double worstYaw = 0, worstPitch = 0, worstRoll = 0, worstPosition = 0;          // deg, m
  void add(const Errors& other);
  double yawRms() const;
  double pitchRms() const;
  double rollRms() const;
  double positionRms() const;  // m
};

// Runs one still case: the head turns from facing the camera to the case's
// angles in half a second, then holds them for c.frames samples, which are
// measured. False when the model text is refused.
bool runStill(const StillCase& c, Errors& errors, std::string& why);

// The scripted motion of the identity check: `seconds` of the head-figure-eight
// path (yaw +-45, pitch +-22.5 degrees) at `distance`, pixel noise 0.5, one
// model point hidden for 0.5 s every 20 s.
struct IdentityRun {
  int frames = 0;
  int poses = 0;
  int swaps = 0;          // a jump > 10 deg between consecutive poses while the truth moved < 1 deg
  int hiddenFrames = 0;   // frames with fewer spots than points
  int mergedFrames = 0;   // of those, frames where two points' spots merged (none hidden)
  double worstError = 0;  // deg, the largest orientation error of any pose
};
bool runIdentity(const std::string& model, double seconds, double distance, std::uint64_t seed, IdentityRun& run,
                 std::string& why);

}  // namespace modelloop
