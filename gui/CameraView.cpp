/*
 * Paints the camera grid, a status line and two head views from the display values of
 * theTrackingSystem, and keeps them fresh with a toolkit timeout. Each tick compares the
 * controller's update counter and a freshly built status line with the copies stored by the last
 * draw, and asks for a redraw when either differs. Drawing arms the timeout and takes new copies.
 * The timeout carries a bare pointer to the widget and must be gone before the widget is. The
 * controller pointer may be null, which is tested before each use.
 */
#include "gui/CameraView.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include <array>
#include <cmath>
#include <cstdio>

#include "app/TrackingControl.h"
#include "gui/GUIManager.h"

namespace {

const double kHalfFieldOfViewX = 21.5 * M_PI / 180.0;
const double kHalfFieldOfViewY = 16.0 * M_PI / 180.0;
const double kViewRange = 2.0;  // metres shown from the camera in the head views

// The status line and the drawing both ask this, so they agree on which spots count. Infinities
// and NaN are refused because the drawing casts scaled positions to int, which is undefined for
// them.
bool onCamera(const TrackingControl::CameraSpot& s) {
  return s.present() && std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.size) &&
         s.x < CameraView::cameraWidth && s.y < CameraView::cameraHeight;
}

}  // namespace

CameraView::CameraView(int x, int y, int w, int h) : Fl_Widget(x, y, w, h) {}

CameraView::~CameraView() { stopTicking(); }

unsigned CameraView::updates() const { return theTrackingSystem ? theTrackingSystem->cameraUpdates : 0u; }

// The outermost cause is named first, so spots are mentioned only when the controller runs and the
// remote is connected. With 4 model points and 2 spots, howMany[2] yields "Two spots: two LEDs of
// the model are hidden or off".
std::string CameraView::statusText(bool running, bool connected, int spots, const std::string& reason,
                                   int modelPoints) {
  if (!running) return "Stopped";
  if (!connected) return "No Wii Remote: " + (reason.empty() ? std::string("searching") : reason);
  if (spots <= 0) return "No spots: the LEDs are off or not facing the remote";
  if (modelPoints > 0) {
    static const char* const counted[] = {"No spots", "One spot", "Two spots", "Three spots", "Four spots"};
    static const char* const howMany[] = {"", "an LED", "two LEDs", "three LEDs"};
    // Clamped to the last entry of counted. At least one spot is left by now, so a model of up to
    // 4 points indexes howMany with 3 at most.
    const int shown = spots > 4 ? 4 : spots;
    if (shown == modelPoints) return std::string("Tracking: ") + (shown == 3 ? "three spots" : "four spots");
    if (shown > modelPoints) return std::string(counted[shown]) + ": another infrared source is in view";
    return std::string(counted[shown]) + ": " + howMany[modelPoints - shown] + " of the model " +
           (modelPoints - shown == 1 ? "is" : "are") + " hidden or off";
  }
  if (spots == 1) return "One spot: the other LED is hidden or off";
  if (spots == 2) return "Tracking: two spots";
  return "Three spots: another infrared source is in view";
}

std::string CameraView::currentStatus() const {
  TrackingControl* control = theTrackingSystem;
  if (!control) return statusText(false, false, 0, std::string());
  int spots = 0;
  for (const TrackingControl::CameraSpot& s : control->spots) spots += onCamera(s) ? 1 : 0;
  const bool running = control->isRunning();
  // isWiimoteConnected empties the battery text when it answers false, as it
  // does for the main window's own question; asked only while running.
  const bool connected = running && control->isWiimoteConnected();
  return statusText(running, connected, spots, connected ? std::string() : control->wiimoteProblem(),
                    control->pointModel().count());
}

int CameraView::handle(int event) {
  if (event == FL_SHOW && visible_r()) startTicking();
  if (event == FL_HIDE) stopTicking();
  return Fl_Widget::handle(event);
}

void CameraView::startTicking() {
  // FLTK would queue a second timeout for the same callback, and draw comes here on each pass.
  if (timerArmed) return;
  timerArmed = true;
  Fl::add_timeout(1.0 / ticksPerSecond, tick, this);
}

void CameraView::stopTicking() {
  if (!timerArmed) return;
  Fl::remove_timeout(tick, this);
  timerArmed = false;
}

void CameraView::tick(void* self) {
  CameraView* view = static_cast<CameraView*>(self);
  // The timeout that called this has expired, so leaving without repeating it ends the ticking.
  // The flag has to follow, or startTicking would refuse to arm a new one at the next draw.
  if (!view->visible_r()) {
    view->timerArmed = false;
    return;
  }
  if (view->updates() != view->drawnUpdates || view->currentStatus() != view->status) view->redraw();
  Fl::repeat_timeout(1.0 / ticksPerSecond, tick, self);
}

void CameraView::draw() {
  // Drawn only when shown: the timeout follows.
  startTicking();
  drawnUpdates = updates();
  status = currentStatus();
  fl_push_clip(x(), y(), w(), h());
  fl_color(FL_BACKGROUND_COLOR);
  fl_rectf(x(), y(), w(), h());
  drawGrid();
  const int statusTop = gridY() + gridH() + 4;
  fl_color(FL_FOREGROUND_COLOR);
  fl_font(FL_HELVETICA, 14);
  fl_draw(status.c_str(), gridX(), statusTop, gridW(), 20, FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
  drawHeadViews(statusTop + 24);
  fl_pop_clip();
}

void CameraView::drawGrid() {
  const int gx = gridX(), gy = gridY(), gw = gridW(), gh = gridH();
  // In a grid 512 pixels wide, camera x 64 lands 32 pixels from the left edge and 1023 at 511, the
  // last column.
  auto px = [&](double cx) { return gx + static_cast<int>(std::floor(cx * gw / cameraWidth)); };
  auto py = [&](double cy) { return gy + static_cast<int>(std::floor(cy * gh / cameraHeight)); };
  // The band where a spot is about to leave the view, then the inner area.
  fl_color(fl_rgb_color(70, 30, 30));
  fl_rectf(gx, gy, gw, gh);
  fl_color(FL_BLACK);
  fl_rectf(px(edgeBand), py(edgeBand), px(cameraWidth - edgeBand) - px(edgeBand),
           py(cameraHeight - edgeBand) - py(edgeBand));
  fl_color(fl_rgb_color(60, 60, 60));
  for (int cx = 128; cx < cameraWidth; cx += 128) fl_yxline(px(cx), gy, gy + gh - 1);
  for (int cy = 128; cy < cameraHeight; cy += 128) fl_xyline(gx, py(cy), gx + gw - 1);
  fl_color(FL_DARK3);
  fl_rect(gx, gy, gw, gh);

  // Emptied ahead of the null test, so no name from an earlier draw outlasts its spot.
  labels.fill(std::string());
  if (!theTrackingSystem) return;
  const auto& spots = theTrackingSystem->spots;
  const PointModel& model = theTrackingSystem->pointModel();
  // A rigid model's spots carry their points' names instead of the pair.
  const bool pair = !model.isRigid() && onCamera(spots[0]) && onCamera(spots[1]) && !onCamera(spots[2]);
  if (pair) {
    fl_color(FL_GREEN);
    fl_line_style(FL_SOLID, 2);
    fl_line(px(spots[0].x), py(spots[0].y), px(spots[1].x), py(spots[1].y));
    fl_line_style(0);
  }
  for (const TrackingControl::CameraSpot& s : spots) {
    if (!onCamera(s)) continue;
    // Size 3 gives radius 5 and a disc 11 pixels wide; the cap holds the radius to 32.
    const int r = 2 + static_cast<int>(std::fmin(s.size, 30.0));
    fl_color(FL_WHITE);
    fl_pie(px(s.x) - r, py(s.y) - r, 2 * r + 1, 2 * r + 1, 0, 360);
  }
  if (model.isRigid()) {
    fl_font(FL_HELVETICA_BOLD, 12);
    for (int slot = 0; slot < static_cast<int>(spots.size()); ++slot) {
      const TrackingControl::CameraSpot& s = spots[static_cast<std::size_t>(slot)];
      const int point = theTrackingSystem->spotPoints[static_cast<std::size_t>(slot)];
      // spotPoints shares its slot index with spots. A point below 0 or past the model's last one
      // leaves the spot unnamed, so pointName gets valid indices only.
      if (!onCamera(s) || point < 0 || point >= model.count()) continue;
      labels[static_cast<std::size_t>(slot)] = model.pointName(point);
      const int r = 2 + static_cast<int>(std::fmin(s.size, 30.0));
      fl_color(FL_YELLOW);
      fl_draw(model.pointName(point), px(s.x) + r + 3, py(s.y) - r - 2);
    }
  }
  if (pair) {
    const TrackingControl::CameraSpot& first = spots[0].x >= spots[1].x ? spots[0] : spots[1];
    const int r = 2 + static_cast<int>(std::fmin(first.size, 30.0)) + 4;
    fl_color(FL_YELLOW);
    fl_line_style(FL_SOLID, 2);
    fl_arc(px(first.x) - r, py(first.y) - r, 2 * r + 1, 2 * r + 1, 0, 360);
    fl_line_style(0);
  }
}

void CameraView::drawHeadViews(int top) {
  const int height = y() + h() - top - 4;
  const int width = (gridW() - 10) / 2;
  // With too little room nothing is painted and views keeps its earlier texts. The limit also
  // keeps scale positive.
  if (height < 20 || width < 20) return;
  // Of the 18 pixels, 4 lie below the camera and 14 are left at the top. A view 218 pixels high
  // gets 100 pixels per metre, so a head 2 m away is drawn 200 above the camera.
  const double scale = (height - 18) / kViewRange;  // pixels per metre
  const TrackingControl* control = theTrackingSystem;
  const bool posed = control && control->poseReported;
  const double hx = posed ? control->headPosition[0] : 0.0;
  const double hy = posed ? control->headPosition[1] : 0.0;
  const double hz = posed ? control->headPosition[2] : 0.0;
  static const double identity[4] = {0.0, 0.0, 0.0, 1.0};
  const double* q = posed ? control->headOrientation.data() : identity;
  // The rotation about z of a quaternion stored as x, y, z, w: (0, 0, 0.7071, 0.7071) gives
  // atan2(1, 0), 90 degrees.
  const double roll = std::atan2(2.0 * (q[3] * q[2] + q[0] * q[1]), 1.0 - 2.0 * (q[1] * q[1] + q[2] * q[2]));
  // A rigid model's pose is in the head frame, y up: drawn as the camera
  // frame's y (down) would be, so that a head draws where it is either way.
  const bool rigid = control && control->pointModel().isRigid();
  // Only the drawing is flipped; the text prints hy as it was reported.
  const double drawnY = rigid ? -hy : hy;
  char text[128];
  fl_font(FL_HELVETICA, 11);
  for (int view = 0; view < 2; ++view) {
    const int vx = gridX() + view * (width + 10), vy = top;
    fl_color(FL_BLACK);
    fl_rectf(vx, vy, width, height);
    fl_color(FL_DARK3);
    fl_rect(vx, vy, width, height);
    fl_push_clip(vx, vy, width, height);
    // The camera at the bottom centre, looking up the view.
    const int camX = vx + width / 2, camY = vy + height - 4;
    const double half = view == 0 ? kHalfFieldOfViewX : kHalfFieldOfViewY;
    const int reach = static_cast<int>(kViewRange * scale);
    fl_color(fl_rgb_color(90, 90, 140));
    // At a reach of 200 pixels, 21.5 degrees puts the ends 78 pixels to either side.
    fl_line(camX, camY, camX - static_cast<int>(reach * std::tan(half)), camY - reach);
    fl_line(camX, camY, camX + static_cast<int>(reach * std::tan(half)), camY - reach);
    fl_color(FL_CYAN);
    fl_rectf(camX - 4, camY - 3, 9, 4);
    // A pose with a coordinate that is not finite counts as no pose, as the casts to int need
    // finite values.
    if (posed && std::isfinite(hx) && std::isfinite(hy) && std::isfinite(hz)) {
      const double across = view == 0 ? hx : drawnY;
      fl_color(FL_WHITE);
      fl_pie(camX + static_cast<int>(across * scale) - 3, camY - static_cast<int>(hz * scale) - 3, 7, 7, 0, 360);
      const std::array<double, 3>& angles = control->headAngles;
      if (view == 0 && rigid)
        std::snprintf(text, sizeof text, "From above: x %.1f cm, z %.1f cm, yaw %.1f\xC2\xB0", hx * 100.0, hz * 100.0,
                      angles[0]);
      else if (view == 0)
        std::snprintf(text, sizeof text, "From above: x %.1f cm, z %.1f cm", hx * 100.0, hz * 100.0);
      else if (rigid)
        std::snprintf(text, sizeof text, "From the side: y %.1f cm, pitch %.1f\xC2\xB0, roll %.1f\xC2\xB0", hy * 100.0,
                      angles[1], angles[2]);
      else
        std::snprintf(text, sizeof text, "From the side: y %.1f cm, roll %.1f\xC2\xB0", hy * 100.0,
                      roll * 180.0 / M_PI);
    } else {
      std::snprintf(text, sizeof text, view == 0 ? "From above: no pose" : "From the side: no pose");
    }
    views[static_cast<std::size_t>(view)] = text;
    fl_color(FL_WHITE);
    fl_draw(text, vx + 4, vy + 2, width - 8, 14, FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    fl_pop_clip();
  }
}
