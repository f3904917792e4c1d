/*
 * Assigns camera spots to a rigid model's points by repeated search. The pose is checked and
 * turned into a rotation, and each point is projected once. Every pass then fixes the closest pair
 * still free, and slots never fixed keep their initial -1.
 */
#include "app/SpotLabeller.h"

#include <cmath>
#include <limits>

#include "tracking/PoseEstimator.h"
#include "tracking/SpotCamera.h"

SpotLabeller::Slots SpotLabeller::match(const PointModel& model, const Spots& spots,
                                        const std::array<double, 3>& position,
                                        const std::array<double, 4>& orientation) {
  Slots slots;
  slots.fill(-1);
  if (!model.isRigid()) return slots;
  const Eigen::Vector3d at(position[0], position[1], position[2]);
  const Eigen::Quaterniond turn = PoseEstimator::fromXYZW(orientation.data());
  // A quaternion near zero length gives no reliable rotation, so nothing matches; longer ones are
  // normalized below.
  if (!at.allFinite() || !turn.coeffs().allFinite() || turn.norm() < 0.5) return slots;
  const Eigen::Matrix3d r = turn.normalized().toRotationMatrix();

  // Each point's place on the grid; a point behind the camera has none.
  double u[PointModel::kMaxPoints], v[PointModel::kMaxPoints];
  bool seen[PointModel::kMaxPoints] = {};
  for (int i = 0; i < model.count(); ++i) {
    const PointModel::Point& p = model.point(i);
    seen[i] = SpotCamera::project(at + r * Eigen::Vector3d(p[0], p[1], p[2]), u[i], v[i]);
  }
  bool pointTaken[PointModel::kMaxPoints] = {};
  bool slotTaken[nodvane::kWiiMoteSpotSlots] = {};
  const double radius2 = TrackingControl::spotMatchRadius * TrackingControl::spotMatchRadius;
  // Each pass that goes on takes one slot and one point, so the loop must end.
  for (;;) {
    int bestSlot = -1, bestPoint = -1;
    double best = std::numeric_limits<double>::infinity();
    for (int s = 0; s < nodvane::kWiiMoteSpotSlots; ++s) {
      const TrackingControl::CameraSpot& spot = spots[static_cast<std::size_t>(s)];
      if (slotTaken[s] || !spot.present() || !std::isfinite(spot.x) || !std::isfinite(spot.y)) continue;
      for (int i = 0; i < model.count(); ++i) {
        if (pointTaken[i] || !seen[i]) continue;
        const double du = spot.x - u[i], dv = spot.y - v[i];
        const double d2 = du * du + dv * dv;
        // Squares avoid a root: a spot off by 12 and 16 units gives 144 + 256 = 400, exactly the
        // limit, and still matches. On a tie the lower slot, then the lower point, wins.
        if (d2 <= radius2 && d2 < best) {
          best = d2;
          bestSlot = s;
          bestPoint = i;
        }
      }
    }
    if (bestSlot < 0) return slots;
    slots[static_cast<std::size_t>(bestSlot)] = bestPoint;
    slotTaken[bestSlot] = true;
    pointTaken[bestPoint] = true;
  }
}
