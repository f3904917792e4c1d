#include "tracking/ModelPoseSolver.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tracking/P3PSolver.h"
#include "tracking/PoseRefiner.h"
#include "tracking/SpotCamera.h"

namespace {

double rotationAngle(const Eigen::Matrix3d& rotation) {
  double c = (rotation.trace() - 1.0) / 2.0;
  c = c > 1 ? 1 : (c < -1 ? -1 : c);
  return std::acos(c);
}

bool usable(const ModelPoseSolver::Spot& spot) {
  return spot.present && std::isfinite(spot.u) && std::isfinite(spot.v) && spot.u >= 0 &&
         spot.u <= SpotCamera::kWidth - 1 && spot.v >= 0 && spot.v <= SpotCamera::kHeight - 1;
}

// The smallest height of the triangle of three spots, grid units.
double triangleHeight(const ModelPoseSolver::Spot& a, const ModelPoseSolver::Spot& b, const ModelPoseSolver::Spot& c) {
  const double abu = b.u - a.u, abv = b.v - a.v, acu = c.u - a.u, acv = c.v - a.v;
  const double longest = std::fmax(std::hypot(abu, abv),
                                   std::fmax(std::hypot(acu, acv), std::hypot(c.u - b.u, c.v - b.v)));
  return longest > 0 ? std::fabs(abu * acv - abv * acu) / longest : 0;
}

// Distinct spots not on one line: each at least `height` from the line
// through the other two, and no two closer than `separation`.
bool properTriangle(const ModelPoseSolver::Spot& a, const ModelPoseSolver::Spot& b, const ModelPoseSolver::Spot& c,
                    double separation, double height) {
  const double abu = b.u - a.u, abv = b.v - a.v, acu = c.u - a.u, acv = c.v - a.v, bcu = c.u - b.u, bcv = c.v - b.v;
  const double ab = std::hypot(abu, abv), ac = std::hypot(acu, acv), bc = std::hypot(bcu, bcv);
  if (!(ab >= separation) || !(ac >= separation) || !(bc >= separation)) return false;
  // The smallest height is the one onto the longest side.
  return triangleHeight(a, b, c) >= height;
}

}  // namespace

ModelPoseSolver::ModelPoseSolver(const PointModel& model) : d_count(model.count()), d_span(model.span()) {
  if (d_count < 3 || d_count > 4) d_count = 0;
  for (int i = 0; i < 4; ++i) d_points[i] = Eigen::Vector3d::Zero();
  for (int i = 0; i < d_count; ++i) {
    const PointModel::Point& p = model.point(i);
    d_points[i] = Eigen::Vector3d(p[0], p[1], p[2]);
  }
  if (!(d_span > 0)) d_span = 0.1;
}

void ModelPoseSolver::reset() {
  d_haveLast = false;
  d_haveVelocity = false;
  d_framesSinceLast = 0;
}

bool ModelPoseSolver::plausible(const Eigen::Matrix3d& rotation, const Eigen::Vector3d& translation) const {
  if (!rotation.allFinite() || !translation.allFinite()) return false;
  for (int i = 0; i < d_count; ++i) {
    const double z = (rotation * d_points[i] + translation).z();
    if (!(z >= kNearestDepth) || !(z <= kFarthestDepth)) return false;
  }
  return rotationAngle(rotation) <= kMaxFacingAngle;
}

void ModelPoseSolver::predict(Prediction& out) const {
  out.valid = d_haveLast;
  if (!d_haveLast) return;
  out.rotation = d_lastRotation;
  out.translation = d_lastTranslation;
  if (d_haveVelocity && d_framesSinceLast <= kMaxPredictedFrames) {
    const Eigen::Vector3d turn = d_angularVelocity * d_framesSinceLast;
    const double angle = turn.norm();
    if (angle > 0) out.rotation = Eigen::AngleAxisd(angle, turn / angle).toRotationMatrix() * d_lastRotation;
    out.translation += d_velocity * d_framesSinceLast;
  }
  out.spanUnits = d_span / (SpotCamera::kRadiansPerUnit * std::fmax(out.translation.z(), kNearestDepth));
  for (int i = 0; i < d_count; ++i) {
    if (!SpotCamera::project(out.rotation * d_points[i] + out.translation, out.u[i], out.v[i])) {
      out.u[i] = out.v[i] = std::numeric_limits<double>::quiet_NaN();
    }
  }
}

double ModelPoseSolver::poseChange(const Prediction& prediction, const Eigen::Matrix3d& rotation,
                                   const Eigen::Vector3d& translation) const {
  if (!prediction.valid) return rotationAngle(rotation);
  return rotationAngle(prediction.rotation.transpose() * rotation) +
         (translation - prediction.translation).norm() / d_span;
}

double ModelPoseSolver::spotChange(const Prediction& prediction, const Spot spots[4], const int slotOfPoint[4]) const {
  if (!prediction.valid) return 0;
  double sum = 0;
  for (int i = 0; i < d_count; ++i) {
    const Spot& spot = spots[slotOfPoint[i]];
    sum += (spot.u - prediction.u[i]) * (spot.u - prediction.u[i]) +
           (spot.v - prediction.v[i]) * (spot.v - prediction.v[i]);
  }
  const double change = std::sqrt(sum / d_count) / prediction.spanUnits;
  // A prediction that could not be projected adds nothing.
  return std::isfinite(change) ? change : 0;
}

ModelPoseSolver::Result ModelPoseSolver::solve(const Spot spots[4]) {
  Result result;
  if (d_count == 0) return result;
  if (d_framesSinceLast < 1000000) ++d_framesSinceLast;

  int slots[kSlots];
  Eigen::Vector3d bearings[kSlots];
  int n = 0;
  for (int s = 0; s < kSlots; ++s) {
    if (!usable(spots[s])) continue;
    if (!SpotCamera::bearing(spots[s].u, spots[s].v, bearings[s])) continue;
    slots[n++] = s;
  }
  if (n < d_count) {
    return result;  // TooFewSpots
  }
  result.outcome = Outcome::NoFit;

  Prediction prediction;
  predict(prediction);
  // The best fitting choices by score, and the one whose fourth point fits best.
  constexpr int kKeep = 4;
  Choice fits[kKeep];
  int nFits = 0;
  bool haveAny = false;
  Choice any{};
  // One assignment: point p seen in slot slotOfPoint[p]; P3P on the points
  // `solved`, `checked` (-1: none) the one that tells the candidates apart.
  auto tryAssignment = [&](const int slotOfPoint[4], const int solved[3], int checked) {
    const Eigen::Vector3d rays[3] = {bearings[slotOfPoint[solved[0]]], bearings[slotOfPoint[solved[1]]],
                                     bearings[slotOfPoint[solved[2]]]};
    const Eigen::Vector3d points[3] = {d_points[solved[0]], d_points[solved[1]], d_points[solved[2]]};
    P3PSolver::Candidate candidates[4];
    const int count = P3PSolver::solve(rays, points, candidates);
    for (int q = 0; q < count; ++q) {
      const Eigen::Matrix3d& R = candidates[q].rotation;
      const Eigen::Vector3d& t = candidates[q].translation;
      if (!plausible(R, t)) continue;
      double fourthError = 0;
      if (checked >= 0) {
        double pu, pv;
        if (!SpotCamera::project(R * d_points[checked] + t, pu, pv)) continue;
        const Spot& spot = spots[slotOfPoint[checked]];
        fourthError = std::hypot(pu - spot.u, pv - spot.v);
      }
      const double change = poseChange(prediction, R, t);
      if (prediction.valid) {
        // Four points: the turn alone (the fourth point tells strays apart).
        const double jump = checked >= 0 ? rotationAngle(prediction.rotation.transpose() * R) : change;
        if (!(jump <= kMaxJump + kMaxJumpPerFrame * d_framesSinceLast)) continue;
      }
      // The fourth point's error counts as the spots' distance from the prediction does.
      const double spanUnits = d_span / (SpotCamera::kRadiansPerUnit * std::fmax(t.z(), kNearestDepth));
      const double score = change + spotChange(prediction, spots, slotOfPoint) + fourthError / spanUnits;
      Choice choice{R, t, {slotOfPoint[0], slotOfPoint[1], slotOfPoint[2], slotOfPoint[3]}, fourthError, score};
      if (fourthError <= kFourthPointBound && (nFits < kKeep || score < fits[kKeep - 1].score)) {
        int at = nFits < kKeep ? nFits++ : kKeep - 1;
        while (at > 0 && fits[at - 1].score > score) {
          fits[at] = fits[at - 1];
          --at;
        }
        fits[at] = choice;
      }
      if (!haveAny || fourthError < any.fourthError) {
        any = choice;
        haveAny = true;
      }
    }
  };

  if (n > d_count && !prediction.valid) {
    // A stray source beside three points: with no last pose, nothing tells
    // which spot it is; no guess.
    return result;
  }
  if (d_count == 3) {
    // Every ordered choice of three spots; a fourth one is a stray source.
    const int solved[3] = {0, 1, 2};
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        for (int k = 0; k < n; ++k) {
          if (j == i || k == i || k == j) continue;
          const int a = slots[i], b = slots[j], c = slots[k];
          if (!properTriangle(spots[a], spots[b], spots[c], kMinSpotSeparation, kMinTriangleHeight)) continue;
          const int slotOfPoint[4] = {a, b, c, -1};
          tryAssignment(slotOfPoint, solved, -1);
        }
      }
    }
  } else {
    // Four spots, four points: P3P on the three spots that make the best
    // triangle, the fourth checks; every assignment of points to them.
    // Two spots as good as merged leave which is which undecided: no pose.
    bool separate = true;
    for (int i = 0; i < 4; ++i) {
      for (int j = i + 1; j < 4; ++j) {
        separate = separate && std::hypot(spots[i].u - spots[j].u, spots[i].v - spots[j].v) >= kMinSpotSeparation;
      }
    }
    int checkSlot = -1;
    double bestHeight = 0;
    for (int left = 0; left < 4 && separate; ++left) {
      int t[3], m = 0;
      for (int s = 0; s < 4; ++s) {
        if (s != left) t[m++] = s;
      }
      if (!properTriangle(spots[t[0]], spots[t[1]], spots[t[2]], kMinSpotSeparation, kMinTriangleHeight)) continue;
      const double height = triangleHeight(spots[t[0]], spots[t[1]], spots[t[2]]);
      if (height > bestHeight) {
        bestHeight = height;
        checkSlot = left;
      }
    }
    if (checkSlot >= 0) {
      int order[4], m = 0;
      for (int s = 0; s < 4; ++s) {
        if (s != checkSlot) order[m++] = s;
      }
      order[3] = checkSlot;
      // pointAt[i]: the point seen in slot order[i]; all 24 permutations.
      int pointAt[4] = {0, 1, 2, 3};
      do {
        int slotOfPoint[4];
        for (int i = 0; i < 4; ++i) slotOfPoint[pointAt[i]] = order[i];
        const int solved[3] = {pointAt[0], pointAt[1], pointAt[2]};
        tryAssignment(slotOfPoint, solved, pointAt[3]);
      } while (std::next_permutation(pointAt, pointAt + 4));
    }
  }
  if (!haveAny) {
    return result;
  }
  // Refined: the best by score (three points fit exactly, whichever the
  // choice), or, with a fourth point, of those that fit the one with the
  // least refined error plus kContinuityWeight times the RMS distance of its
  // spots from their predicted points.
  if (nFits == 0) {
    fits[0] = any;
    nFits = 1;
  }
  const int refined = d_count == 4 ? nFits : 1;
  int best = -1;
  double rms = 0, bestMetric = 0;
  for (int c = 0; c < refined; ++c) {
    Choice& choice = fits[c];
    double u[4], v[4];
    for (int p = 0; p < d_count; ++p) {
      u[p] = spots[choice.slotOfPoint[p]].u;
      v[p] = spots[choice.slotOfPoint[p]].v;
    }
    double error = 0;
    if (!PoseRefiner::refine(d_points, u, v, d_count, choice.rotation, choice.translation, error) ||
        !(error <= kMaxRmsError) || !plausible(choice.rotation, choice.translation)) {
      continue;
    }
    // Where two spots lie close together, a swap of them may fit nearly as
    // well: their distance from the predicted points decides then.
    const double metric = error + (prediction.valid ? kContinuityWeight * prediction.spanUnits *
                                                          spotChange(prediction, spots, choice.slotOfPoint)
                                                    : 0.0);
    if (best < 0 || metric < bestMetric) {
      best = c;
      rms = error;
      bestMetric = metric;
    }
  }
  if (best < 0) return result;
  const Choice& chosen = fits[best];

  result.outcome = Outcome::Pose;
  result.pose.frame = Pose::Frame::Head;
  result.pose.position = chosen.translation;
  result.pose.orientation = Eigen::Quaterniond(chosen.rotation).normalized();
  for (int p = 0; p < d_count; ++p) result.pointOfSlot[chosen.slotOfPoint[p]] = p;
  result.spotsUsed = d_count;
  result.rmsError = rms;

  if (d_haveLast && d_framesSinceLast <= kMaxPredictedFrames) {
    const Eigen::AngleAxisd turn(chosen.rotation * d_lastRotation.transpose());
    const Eigen::Vector3d angularVelocity = turn.axis() * (turn.angle() / d_framesSinceLast);
    const Eigen::Vector3d velocity = (chosen.translation - d_lastTranslation) / d_framesSinceLast;
    if (d_haveVelocity) {
      // An average over about 1 / kVelocityWeight frames: the noise of one
      // frame's pose is larger than a frame's motion.
      d_angularVelocity += kVelocityWeight * (angularVelocity - d_angularVelocity);
      d_velocity += kVelocityWeight * (velocity - d_velocity);
    } else {
      d_angularVelocity = angularVelocity;
      d_velocity = velocity;
    }
    d_haveVelocity = d_angularVelocity.allFinite() && d_velocity.allFinite();
  } else {
    d_haveVelocity = false;
  }
  d_haveLast = true;
  d_framesSinceLast = 0;
  d_lastRotation = chosen.rotation;
  d_lastTranslation = chosen.translation;
  return result;
}
