/*
 * Turns a model's text form into points in metres and refuses shapes whose image would not fix the
 * pose. parse() cuts off the pivot, reads the shape's numbers in millimetres through split(),
 * number() and numbers(), and builds the normalised text beside the points. Scaling and the pivot
 * shift come next, so the spacing tests at the end work in metres. A rigid model grows in a local
 * object that replaces the caller's only once every test has passed. span() and pointName() later
 * read what was stored.
 */
#include "base/PointModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/QuotedArgument.h"

namespace {

using Point = PointModel::Point;

Point minus(const Point& a, const Point& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Point& a, const Point& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm(const Point& a) { return std::sqrt(dot(a, a)); }

// Splits `text` at every `separator`.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  // An empty text gives one empty part, and a trailing separator a last empty one: "1,2," becomes
  // "1", "2" and "", which number() then refuses.
  for (;;) {
    const std::string_view::size_type at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// One number in millimetres: a plain decimal, finite, at most
// kMaxCoordinate in size.
bool number(std::string_view text, double& out) {
  if (text.empty() || text.size() > 32) return false;
  // strtod by itself would also take leading spaces, "inf", "nan" and hexadecimal; this filter
  // keeps them out.
  for (char c : text)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return false;
  // strtod needs a terminating zero, which a view into a longer text does not provide.
  const std::string copy(text);
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  // strtod stops at the first character it cannot use, so "1-2" ends after the "1" and is refused
  // here. An overflow such as 1e999 comes back infinite and is refused too.
  if (end != copy.c_str() + copy.size() || !std::isfinite(value) || std::fabs(value) > PointModel::kMaxCoordinate)
    return false;
  out = value;
  return true;
}

// `count` comma-separated numbers (millimetres).
bool numbers(std::string_view text, int count, double* out) {
  const std::vector<std::string_view> parts = split(text, ',');
  if (static_cast<int>(parts.size()) != count) return false;
  for (int i = 0; i < count; ++i)
    if (!number(parts[static_cast<size_t>(i)], out[i])) return false;
  return true;
}

// A number as the normalised text shows it: no trailing zeros.
std::string shown(double millimetres) {
  char text[48];
  // Adding 0.0 turns a negative zero into a plain one, so "-0" is shown as "0". Rounding to six
  // significant digits affects the text only: 1234.5678 shows as 1234.57 while the point keeps its
  // value.
  std::snprintf(text, sizeof text, "%.6g", millimetres + 0.0);
  return text;
}

std::string shownList(const double* values, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i ? "," : "") + shown(values[i]);
  return text;
}

}  // namespace

bool PointModel::parse(std::string_view text, PointModel& out, std::string& error) {
  PointModel model;
  std::string_view shape = text;
  std::string_view pivotText;
  const std::string_view::size_type plus = text.find("+pivot:");
  const bool hasPivot = plus != std::string_view::npos;
  if (hasPivot) {
    shape = text.substr(0, plus);
    // 7 is the length of "+pivot:". The search stops at the first one, so a second pivot stays
    // inside pivotText and makes numbers() fail.
    pivotText = text.substr(plus + 7);
  }
  if (shape == "two") {
    if (hasPivot) {
      error = "a pivot needs a model of three or four points (cap:, clip: or points:)";
      return false;
    }
    out = PointModel();
    return true;
  }
  const std::string_view::size_type colon = shape.find(':');
  const std::string_view name = shape.substr(0, colon);
  const std::string_view values = colon == std::string_view::npos ? std::string_view() : shape.substr(colon + 1);
  const char* const usage =
      "expected two, cap:X,Y,Z, clip:TY,TZ,BY,BZ or points:x,y,z;x,y,z;x,y,z[;x,y,z] (millimetres), optionally "
      "followed by +pivot:x,y,z";
  // A text such as pivot:0,80,-90 has no plus sign, so the search above passes it by and the word
  // arrives here as a shape name.
  if (name == "pivot") {
    error = "a pivot needs a model of three or four points, e.g. cap:70,40,100+pivot:0,80,-90";
    return false;
  }
  if (colon == std::string_view::npos) {
    error = "unknown model " + nodvane::quotedArgument(name) + ": " + usage;
    return false;
  }
  double v[12];
  if (name == "cap") {
    if (!numbers(values, 3, v)) {
      error = "cap: expected three numbers X,Y,Z in millimetres, e.g. cap:70,40,100";
      return false;
    }
    model.d_kind = Kind::Cap;
    model.d_count = 3;
    // Still millimetres at this stage: cap:70,40,100 gives (70, 0, 0), (-70, 0, 0) and (0, 40,
    // -100).
    model.d_points[0] = Point{v[0], 0, 0};
    model.d_points[1] = Point{-v[0], 0, 0};
    model.d_points[2] = Point{0, v[1], -v[2]};
    model.d_text = "cap:" + shownList(v, 3);
  } else if (name == "clip") {
    if (!numbers(values, 4, v)) {
      error = "clip: expected four numbers TY,TZ,BY,BZ in millimetres, e.g. clip:40,30,50,70";
      return false;
    }
    model.d_kind = Kind::Clip;
    model.d_count = 3;
    model.d_points[0] = Point{0, v[0], v[1]};
    model.d_points[1] = Point{0, 0, 0};
    model.d_points[2] = Point{0, -v[2], v[3]};
    model.d_text = "clip:" + shownList(v, 4);
  } else if (name == "points") {
    const std::vector<std::string_view> points = split(values, ';');
    // The upper bound keeps the loop below inside d_points, the lower one leaves enough points for
    // a rigid model.
    if (points.size() < 3 || points.size() > 4) {
      error = "points: expected three or four points x,y,z separated by ';' (millimetres)";
      return false;
    }
    model.d_kind = Kind::Points;
    model.d_count = static_cast<int>(points.size());
    model.d_text = "points:";
    for (int i = 0; i < model.d_count; ++i) {
      if (!numbers(points[static_cast<size_t>(i)], 3, v)) {
        error = "points: point " + std::to_string(i + 1) + " is not three numbers x,y,z in millimetres";
        return false;
      }
      model.d_points[i] = Point{v[0], v[1], v[2]};
      model.d_text += (i ? ";" : "") + shownList(v, 3);
    }
  } else {
    error = "unknown model " + nodvane::quotedArgument(name) + ": " + usage;
    return false;
  }
  if (hasPivot) {
    if (!numbers(pivotText, 3, v)) {
      error = "pivot: expected three numbers x,y,z in millimetres, e.g. +pivot:0,80,-90";
      return false;
    }
    model.d_pivot = Point{v[0] / 1000.0, v[1] / 1000.0, v[2] / 1000.0};
    model.d_text += "+pivot:" + shownList(v, 3);
  }
  // d_pivot is already in metres, so only the point is scaled. With cap:70,40,100+pivot:0,80,-90
  // the peak becomes (0, 0.12, -0.19).
  for (int i = 0; i < model.d_count; ++i)
    for (int k = 0; k < 3; ++k) model.d_points[i][k] = model.d_points[i][k] / 1000.0 + model.d_pivot[k];

  // Degenerate models: points too close together, or all on one line.
  for (int i = 0; i < model.d_count; ++i)
    for (int j = i + 1; j < model.d_count; ++j)
      if (norm(minus(model.d_points[i], model.d_points[j])) < kMinSeparation) {
        error = "points " + std::to_string(i + 1) + " and " + std::to_string(j + 1) +
                " are closer than 10 mm: the camera cannot tell them apart";
        return false;
      }
  // The line through the two points farthest apart; every other point near it
  // means the model cannot show a turn about that line.
  int a = 0, b = 1;
  for (int i = 0; i < model.d_count; ++i)
    for (int j = i + 1; j < model.d_count; ++j)
      if (norm(minus(model.d_points[i], model.d_points[j])) > norm(minus(model.d_points[a], model.d_points[b]))) {
        a = i;
        b = j;
      }
  const Point ab = minus(model.d_points[b], model.d_points[a]);
  // At least kMinSeparation after the pair test above, so the division by it below never meets
  // zero.
  const double length = norm(ab);
  double farthest = 0;
  for (int i = 0; i < model.d_count; ++i) {
    const Point off = minus(model.d_points[i], model.d_points[a]);
    const double along = dot(off, ab) / length;
    // Pythagoras gives the distance from the line. For cap:70,40,100 the line joins the two side
    // points, 0.14 m apart; the peak has a squared offset of 0.0165 and lies 0.07 along, which
    // leaves about 0.108 m. Rounding can push the difference slightly below zero for a point on
    // the line, and the inner max keeps sqrt from returning NaN.
    farthest = std::max(farthest, std::sqrt(std::max(0.0, dot(off, off) - along * along)));
  }
  if (farthest < kMinSeparation) {
    error = "the points lie on one straight line (within 10 mm): their image cannot show every turn of the head";
    return false;
  }
  out = model;
  return true;
}

double PointModel::span() const {
  double largest = 0;
  for (int i = 0; i < d_count; ++i)
    for (int j = i + 1; j < d_count; ++j) largest = std::max(largest, norm(minus(d_points[i], d_points[j])));
  return largest;
}

const char* PointModel::pointName(int i) const {
  static const char* const cap[] = {"right", "left", "peak"};
  static const char* const clip[] = {"top", "middle", "bottom"};
  static const char* const numbered[] = {"1", "2", "3", "4"};
  // The two-LED model has a count of 0, so every index gives the empty string there, and the
  // default case below serves numbered points only.
  if (i < 0 || i >= d_count) return "";
  switch (d_kind) {
    case Kind::Cap: return cap[i];
    case Kind::Clip: return clip[i];
    default: return numbered[i];
  }
}
