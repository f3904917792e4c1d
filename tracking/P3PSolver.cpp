#include "tracking/P3PSolver.h"

#include <cmath>

namespace {

// The largest real root of x^3 + a x^2 + b x + c.
double largestCubicRoot(double a, double b, double c) {
  // Depressed: x = y - a/3, y^3 + p y + q.
  const double a3 = a / 3.0;
  const double p = b - a * a3;
  const double q = 2.0 * a3 * a3 * a3 - a3 * b + c;
  const double h = q * q / 4.0 + p * p * p / 27.0;
  double y;
  if (h > 0) {
    // One real root (Cardano).
    const double sq = std::sqrt(h);
    y = std::cbrt(-q / 2.0 + sq) + std::cbrt(-q / 2.0 - sq);
  } else if (p < 0) {
    // Three real roots (the trigonometric form); the largest.
    const double r = std::sqrt(-p / 3.0);
    double cosine = -q / (2.0 * r * r * r);
    cosine = cosine > 1 ? 1 : (cosine < -1 ? -1 : cosine);
    y = 2.0 * r * std::cos(std::acos(cosine) / 3.0);
  } else {
    y = std::cbrt(-q);
  }
  double x = y - a3;
  // Newton polish on the undepressed cubic.
  for (int i = 0; i < 2; ++i) {
    const double f = ((x + a) * x + b) * x + c;
    const double df = (3.0 * x + 2.0 * a) * x + b;
    if (df == 0) break;
    x -= f / df;
  }
  return x;
}

// Roots of x^2 + b x + c appended to roots[n]; a discriminant within
// rounding below 0 counts as 0.
int addQuadraticRoots(double b, double c, double scale, double roots[4], int n) {
  double disc = b * b - 4.0 * c;
  if (disc < 0) {
    if (disc < -1e-10 * scale) return n;
    disc = 0;
  }
  const double sq = std::sqrt(disc);
  // The stable pair: one root from the larger magnitude, the other by Vieta.
  const double qq = -0.5 * (b + (b >= 0 ? sq : -sq));
  if (qq != 0) {
    roots[n++] = qq;
    roots[n++] = c / qq;
  } else {
    roots[n++] = 0;
    roots[n++] = 0;
  }
  return n;
}

}  // namespace

void P3PSolver::quarticCoefficients(double a2, double b2, double c2, double cosAlpha, double cosBeta, double cosGamma,
                                    double out[5]) {
  const double k1 = (a2 - c2) / b2;
  const double k2 = (a2 + c2) / b2;
  const double ca2 = cosAlpha * cosAlpha, cb2 = cosBeta * cosBeta, cg2 = cosGamma * cosGamma;
  out[0] = (k1 - 1.0) * (k1 - 1.0) - 4.0 * c2 / b2 * ca2;
  out[1] = 4.0 * (k1 * (1.0 - k1) * cosBeta - (1.0 - k2) * cosAlpha * cosGamma + 2.0 * c2 / b2 * ca2 * cosBeta);
  out[2] = 2.0 * (k1 * k1 - 1.0 + 2.0 * k1 * k1 * cb2 + 2.0 * (b2 - c2) / b2 * ca2 -
                  4.0 * k2 * cosAlpha * cosBeta * cosGamma + 2.0 * (b2 - a2) / b2 * cg2);
  out[3] = 4.0 * (-k1 * (1.0 + k1) * cosBeta + 2.0 * a2 / b2 * cg2 * cosBeta - (1.0 - k2) * cosAlpha * cosGamma);
  out[4] = (1.0 + k1) * (1.0 + k1) - 4.0 * a2 / b2 * cg2;
}

int P3PSolver::quarticRoots(const double c[5], double roots[4]) {
  if (c[0] == 0 || !std::isfinite(c[0])) return 0;
  const double b = c[1] / c[0], cc = c[2] / c[0], d = c[3] / c[0], e = c[4] / c[0];
  if (!std::isfinite(b) || !std::isfinite(cc) || !std::isfinite(d) || !std::isfinite(e)) return 0;
  // Depressed: x = y - b/4, y^4 + p y^2 + q y + r.
  const double b4 = b / 4.0;
  const double p = cc - 6.0 * b4 * b4;
  const double q = d - 2.0 * cc * b4 + 8.0 * b4 * b4 * b4;
  const double r = e - d * b4 + cc * b4 * b4 - 3.0 * b4 * b4 * b4 * b4;
  const double scale = 1.0 + std::fabs(p) * std::fabs(p) + std::fabs(r) + std::fabs(q);
  int n = 0;
  // Ferrari: (y^2 + p/2 + m)^2 = 2m (y - q/(4m))^2 for the resolvent's root
  // m: m^3 + p m^2 + (p^2/4 - r) m - q^2/8 = 0 (its largest root is >= 0).
  const double m = largestCubicRoot(p, p * p / 4.0 - r, -q * q / 8.0);
  if (m > 1e-14 * scale) {
    const double s = std::sqrt(2.0 * m);
    n = addQuadraticRoots(-s, p / 2.0 + m + q / (2.0 * s), scale, roots, n);
    n = addQuadraticRoots(s, p / 2.0 + m - q / (2.0 * s), scale, roots, n);
  } else {
    // q is 0: a quadratic in y^2.
    double z[4];
    const int nz = addQuadraticRoots(p, r, scale, z, 0);
    for (int i = 0; i < nz; ++i) {
      if (z[i] >= 0) {
        roots[n++] = std::sqrt(z[i]);
        roots[n++] = -std::sqrt(z[i]);
      }
    }
  }
  // Back to x, then Newton polish on the monic quartic.
  for (int i = 0; i < n; ++i) {
    double x = roots[i] - b4;
    for (int k = 0; k < 2; ++k) {
      const double f = (((x + b) * x + cc) * x + d) * x + e;
      const double df = ((4.0 * x + 3.0 * b) * x + 2.0 * cc) * x + d;
      if (df == 0) break;
      const double step = f / df;
      if (!std::isfinite(step)) break;
      x -= step;
    }
    roots[i] = x;
  }
  return n;
}

namespace {

// The triad of a triangle: columns e1 along p1 - p0, e3 normal to the
// triangle, e2 = e3 x e1. False when the triangle is degenerate.
bool triad(const Eigen::Vector3d& p0, const Eigen::Vector3d& p1, const Eigen::Vector3d& p2, Eigen::Matrix3d& out) {
  const Eigen::Vector3d e1 = p1 - p0;
  const Eigen::Vector3d normal = e1.cross(p2 - p0);
  const double n1 = e1.norm(), nn = normal.norm();
  if (!(n1 > 0) || !(nn > 1e-12 * n1 * (p2 - p0).norm())) return false;
  out.col(0) = e1 / n1;
  out.col(2) = normal / nn;
  out.col(1) = out.col(2).cross(out.col(0));
  return true;
}

}  // namespace

int P3PSolver::solve(const Eigen::Vector3d bearings[3], const Eigen::Vector3d points[3], Candidate out[4]) {
  for (int i = 0; i < 3; ++i) {
    if (!bearings[i].allFinite() || !points[i].allFinite()) return 0;
  }
  Eigen::Matrix3d modelTriad;
  if (!triad(points[0], points[1], points[2], modelTriad)) return 0;
  const double a2 = (points[1] - points[2]).squaredNorm();
  const double b2 = (points[0] - points[2]).squaredNorm();
  const double c2 = (points[0] - points[1]).squaredNorm();
  const double cosAlpha = bearings[1].dot(bearings[2]);
  const double cosBeta = bearings[0].dot(bearings[2]);
  const double cosGamma = bearings[0].dot(bearings[1]);
  // Coincident rays give no triangle.
  const double nearlyOne = 1.0 - 1e-15;
  if (!(cosAlpha < nearlyOne) || !(cosBeta < nearlyOne) || !(cosGamma < nearlyOne)) return 0;

  double coefficients[5];
  quarticCoefficients(a2, b2, c2, cosAlpha, cosBeta, cosGamma, coefficients);
  double roots[4];
  const int nRoots = quarticRoots(coefficients, roots);

  int n = 0;
  for (int i = 0; i < nRoots; ++i) {
    const double v = roots[i];
    if (!(v > 0)) continue;
    const double denominator = 1.0 + v * v - 2.0 * v * cosBeta;
    if (!(denominator > 0)) continue;
    const double s1 = std::sqrt(b2 / denominator);
    const double s3 = v * s1;
    // s2 from the law of cosines of side c; of its two roots the one that fits side a.
    double disc = s1 * s1 * (cosGamma * cosGamma - 1.0) + c2;
    if (disc < 0) {
      if (disc < -1e-6 * c2) continue;
      disc = 0;
    }
    const double sq = std::sqrt(disc);
    double best = -1, bestResidual = 0;
    for (double s2 : {s1 * cosGamma + sq, s1 * cosGamma - sq}) {
      if (!(s2 > 0)) continue;
      const double residual = std::fabs(s2 * s2 + s3 * s3 - 2.0 * s2 * s3 * cosAlpha - a2);
      if (best < 0 || residual < bestResidual) {
        best = s2;
        bestResidual = residual;
      }
    }
    if (best < 0 || !(bestResidual <= 1e-2 * a2)) continue;
    const Eigen::Vector3d x0 = s1 * bearings[0], x1 = best * bearings[1], x2 = s3 * bearings[2];
    Eigen::Matrix3d cameraTriad;
    if (!triad(x0, x1, x2, cameraTriad)) continue;
    Candidate& c = out[n];
    c.rotation = cameraTriad * modelTriad.transpose();
    c.translation = x0 - c.rotation * points[0];
    if (!c.rotation.allFinite() || !c.translation.allFinite()) continue;
    // Two roots that coincide give one pose.
    bool duplicate = false;
    for (int k = 0; k < n && !duplicate; ++k) {
      duplicate = (out[k].translation - c.translation).norm() < 1e-9 * (1.0 + c.translation.norm()) &&
                  (out[k].rotation - c.rotation).norm() < 1e-9;
    }
    if (!duplicate) ++n;
  }
  return n;
}
