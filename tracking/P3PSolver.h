#pragma once
#include <Eigen/Geometry>

// Perspective-three-point in closed form: the poses that put three model
// points on three viewing rays.
//
// Grunert's solution (1841) as given in R. M. Haralick, C. Lee, K. Ottenberg,
// M. Nolle, "Review and analysis of solutions of the three point perspective
// pose estimation problem", IJCV 13(3):331-356, 1994, section 2.1: with the
// distances s1, s2 = u s1, s3 = v s1 of the points along their rays, the
// three laws of cosines reduce to a quartic in the ratio v (coefficients
// A4..A0 there, in quarticCoefficients). Its real roots come from Ferrari's
// method (a resolvent cubic, then two quadratics; quarticRoots), polished by
// Newton steps on the quartic. For each root, s1 follows from the law of
// cosines of side b and s2 from that of side c (the root of its quadratic that
// fits side a better; Haralick's formula for u divides by a quantity that
// vanishes in common poses). The rigid motion from the model points to the
// points so found is exact for three points: B. K. P. Horn, "Closed-form
// solution of absolute orientation using unit quaternions", JOSA A 4(4),
// 1987, section 2 ("selective discarding of constraints"): a triad built
// from each triangle, R = C M^T.
//
// Frames: bearings and results in the head frame (tracking/SpotCamera.h),
// model points in the model's own frame; a candidate maps a model point p to
// R p + t. Pure arithmetic: no allocation, no exception.
class P3PSolver {
 public:
  struct Candidate {
    Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
    Eigen::Vector3d translation = Eigen::Vector3d::Zero();
  };

  // The candidates for model points `points[i]` seen along unit `bearings[i]`
  // (i = 0..2): their number (0..4), written to out[0..n-1]. None when the
  // input is not finite, two points or two bearings coincide, or a triangle
  // is degenerate (its points on one line).
  static int solve(const Eigen::Vector3d bearings[3], const Eigen::Vector3d points[3], Candidate out[4]);

  // Grunert's quartic A4 v^4 + A3 v^3 + A2 v^2 + A1 v + A0 (out[0] = A4 ..
  // out[4] = A0) for the model's side lengths squared a2 = |P2 P3|^2, b2 = |P1
  // P3|^2, c2 = |P1 P2|^2 and the cosines of the angles between the rays:
  // cosAlpha between rays 2 and 3, cosBeta 1 and 3, cosGamma 1 and 2.
  static void quarticCoefficients(double a2, double b2, double c2, double cosAlpha, double cosBeta, double cosGamma,
                                  double out[5]);

  // The real roots of c[0] x^4 + c[1] x^3 + c[2] x^2 + c[3] x + c[4] (c[0] not
  // 0): their number (0..4), written to roots[0..n-1]. A double root may come
  // out twice; a pair of complex roots whose imaginary part is within
  // rounding of 0 counts as a double real root.
  static int quarticRoots(const double c[5], double roots[4]);
};
