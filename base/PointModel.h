#pragma once
#include <array>
#include <string>
#include <string_view>

// What the user wears: the two LEDs of the two-spot pose (the default), or a
// rigid model of three or four infrared points from which the full pose
// follows.
//
// A rigid model's points are in the head's own frame, in metres: x to the
// user's right, y up, z towards the back of the head, the origin at the point
// the head turns about (so that a pure rotation moves no position). The text
// form (nodvane --model) is in millimetres:
//
//   two                          the two-LED pose (LED distance from the configuration)
//   cap:X,Y,Z                    points (X, 0, 0), (-X, 0, 0), (0, Y, -Z): two LEDs
//                                left and right, one above and in front (a cap's peak)
//   clip:TY,TZ,BY,BZ             points (0, TY, TZ), (0, 0, 0), (0, -BY, BZ): top,
//                                middle, bottom of a clip at the side of a headset
//   points:x,y,z;x,y,z;x,y,z[;x,y,z]   any three or four points
//
// and a rigid model may be followed by "+pivot:x,y,z", the model's offset
// from the point the head turns about: every point is moved by it, so the
// reported position is the head's, not the LEDs' (a cap 80 mm above and 90 mm
// in front of that point: +pivot:0,80,-90).
//
// A model is refused when it is degenerate: two points closer than
// kMinSeparation, or every point within kMinSeparation of one straight line
// (the pose of such a model is not determined by its image). Values and
// immutable after parsing. Plain arithmetic (no Eigen here, so that the
// simulator, which may not use Eigen, wears the same models).
class PointModel {
 public:
  using Point = std::array<double, 3>;
  enum class Kind { Two, Cap, Clip, Points };
  static constexpr int kMaxPoints = 4;
  static constexpr double kMinSeparation = 0.010;  // metres
  // The largest coordinate the text form takes, millimetres (10 m).
  static constexpr double kMaxCoordinate = 10000.0;

  // The two-LED model.
  PointModel() = default;

  // Parses the text form. False with `error` one line saying what is wrong
  // (for "--model: " + error), `out` untouched.
  static bool parse(std::string_view text, PointModel& out, std::string& error);

  Kind kind() const { return d_kind; }
  bool isRigid() const { return d_kind != Kind::Two; }
  // Points of a rigid model: 3 or 4; the two-LED model has none.
  int count() const { return d_count; }
  // Point `i` (0 <= i < count()), metres, head frame, pivot included.
  const Point& point(int i) const { return d_points[i]; }
  // The pivot as given (zero when none), metres.
  const Point& pivot() const { return d_pivot; }
  // The largest distance between two of its points, metres (0 for two LEDs).
  double span() const;
  // The text form it was parsed from, normalised ("two", "cap:70,40,100", ...).
  const std::string& text() const { return d_text; }
  // Short names of point i for the windows: cap "right", "left", "peak";
  // clip "top", "middle", "bottom"; points "1".."4".
  const char* pointName(int i) const;

 private:
  Kind d_kind = Kind::Two;
  int d_count = 0;
  Point d_points[kMaxPoints] = {};
  Point d_pivot = {0, 0, 0};
  std::string d_text = "two";
};
