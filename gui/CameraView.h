#pragma once
#include <FL/Fl_Widget.H>

#include <array>
#include <string>

// The main window's picture of what the Wii Remote sees, from the camera
// display values of theTrackingSystem (app/TrackingControl.h; none while it
// is null, which shows as stopped): the camera's
// 1024 x 768 grid scaled into gridBox(), every reported spot at its position
// (camera x to the right, camera y downwards, as reported) drawn with a radius
// of 2 + size pixels; the two spots the pose uses (slots 0 and 1 when exactly
// those two lead) joined by a line, with the first LED (the one of larger
// camera x, the order the head tracker device settles on) ringed; a band
// edgeBand camera pixels wide along the grid's border. Below it, the status
// line (statusText), and the head from above (x, z) and from the side (y, z)
// with the camera and its field of view, in centimetres, and the roll in
// degrees.
//
// With a rigid model (TrackingControl::pointModel) no pair is joined or
// ringed: each spot that the controller matched to a model point
// (TrackingControl::spotPoints) carries that point's name
// (PointModel::pointName); the pose is in the head frame, y up, and is drawn
// where the camera frame's would be; the views also give the yaw (from
// above) and the pitch (from the side) of TrackingControl::headAngles, and
// its roll.
//
// While it is shown (visible_r) a toolkit timeout looks at the display
// values at most 30 times a second and redraws when they changed; hidden, it
// keeps no timeout and draws nothing. Used on the program's one thread.
class CameraView : public Fl_Widget {
 public:
  static constexpr int cameraWidth = 1024;
  static constexpr int cameraHeight = 768;
  static constexpr int edgeBand = 64;  // camera pixels
  static constexpr double ticksPerSecond = 30.0;

  CameraView(int x, int y, int w, int h);
  ~CameraView() override;

  // The status line for the controller's state: `running` is
  // isRunning, `connected` isWiimoteConnected, `spots` the number of reported
  // spots, `reason` the Wii Remote search's last problem (may be empty) and
  // `modelPoints` the points of a rigid model (0 for the two-LED model).
  static std::string statusText(bool running, bool connected, int spots, const std::string& reason,
                                int modelPoints = 0);

  // Where the grid is drawn, in window coordinates: camera pixel (cx, cy)
  // lands at gridX() + cx * gridW() / cameraWidth, gridY() + cy * gridH() /
  // cameraHeight (rounded down).
  int gridX() const { return x() + 10; }
  int gridY() const { return y() + 10; }
  int gridW() const { return w() - 20; }
  int gridH() const { return gridW() * cameraHeight / cameraWidth; }

  // The status line last drawn ("" before the first draw).
  const std::string& shownStatus() const { return status; }
  // The name drawn at each spot slot's spot ("" for none), and the texts of
  // the view from above and from the side, as last drawn.
  const std::array<std::string, 4>& shownLabels() const { return labels; }
  const std::array<std::string, 2>& shownViews() const { return views; }
  // Whether the timeout is armed (for tests of the hidden cost).
  bool ticking() const { return timerArmed; }

  int handle(int event) override;

 protected:
  void draw() override;

 private:
  static void tick(void* self);
  void startTicking();
  void stopTicking();
  std::string currentStatus() const;
  unsigned updates() const;
  void drawGrid();
  void drawHeadViews(int top);

  bool timerArmed = false;
  unsigned drawnUpdates = 0;
  std::string status;
  std::array<std::string, 4> labels;
  std::array<std::string, 2> views;
};
