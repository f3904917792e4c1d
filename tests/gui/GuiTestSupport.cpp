/*
 * Supplies the fixture and helpers that let GUI tests act as a user would. SetUp brings the
 * process-wide state to a known point before it builds the controller and the manager on it, and
 * TearDown takes them apart in reverse. The input helpers fill FLTK's event globals and dispatch
 * through Fl::handle, while the pump functions run the event loop so that timers and redraws
 * happen. Screenshots go from window pixels through a small PNG encoder to a file.
 */
#include "tests/gui/GuiTestSupport.h"

#include <FL/Fl.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "gui/GUIManager.h"
#include "gui/NodvaneConfigGUI.h"
#include "gui/NodvaneGUI.h"
#include "gui/QuitSignals.h"
#include "gui/StartupProgress.h"
#include "gui/decideHeadless.h"
#include "tests/support/FakeController.h"

namespace {

// Holds no state of its own: answers are read from the shared script at call time, so a test may
// set them after the chooser was created.
class ScriptedFileChooser : public FileChooser {
 public:
  int show() override {
    ++ScriptedChooser::get().shown;
    return ScriptedChooser::get().result;
  }
  const char* filename() const override { return ScriptedChooser::get().filename.c_str(); }
};

FileChooser* makeScripted(FileChooser::Kind kind, const char* title, const char* filter, const char* preset,
                          const char* startFolder) {
  ScriptedChooser& s = ScriptedChooser::get();
  ++s.created;
  s.kind = kind;
  s.title = title ? title : "";
  s.filter = filter ? filter : "";
  // Null and "" are both stored as "", so only this flag tells whether a preset was given.
  s.hadPreset = preset != nullptr;
  s.preset = preset ? preset : "";
  s.hadStartFolder = startFolder != nullptr;
  s.startFolder = startFolder ? startFolder : "";
  return new ScriptedFileChooser;
}

}  // namespace

ScriptedChooser& ScriptedChooser::get() {
  static ScriptedChooser instance;
  return instance;
}

void GuiTest::SetUp() {
  // Must come before decideHeadless, which answers true when this variable is 1.
  unsetenv("NODVANE_HEADLESS");
  ScriptedChooser::get() = ScriptedChooser();
  FileChooser::setFactory(makeScripted);
  clearQuitRequest();
  // A failure leaves SetUp here with both pointers still null; TearDown runs all the same and
  // copes with that.
  ASSERT_FALSE(decideHeadless()) << "these tests need a display (run them under xvfb-run)";
  controller = new FakeController;
  manager = new GUIManager(controller);
}

void deleteGuiManager(GUIManager* manager) {
  // hide() takes a window off FLTK's list of shown windows, so the loop ends when the list is
  // empty.
  if (manager) {
    while (Fl_Window* w = Fl::first_window()) w->hide();
    delete manager->startupWindow;
    delete manager->configWindow;
    delete manager->mainWindow;
    delete manager->fileChooser;
    delete manager;
  }
  theGUIManager = nullptr;
  theTrackingSystem = nullptr;
}

void GuiTest::TearDown() {
  // The manager goes first because it was built on the controller's pointer.
  deleteGuiManager(manager);
  delete controller;
  FileChooser::setFactory(nullptr);
  clearQuitRequest();
}

bool pumpUntil(const std::function<bool()>& done, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    // Asked once more at the deadline, so a condition met during the last wait still counts.
    if (std::chrono::steady_clock::now() >= end) return done();
    Fl::wait(0.01);
  }
  return true;
}

void pumpFor(double seconds) {
  pumpUntil([] { return false; }, seconds);
}

int click(Fl_Widget* widget) {
  // window() is null for a top-level window, which then stands for itself. Any other widget must
  // already be inside a window.
  Fl_Window* window = widget->window() ? widget->window() : widget->as_window();
  Fl::e_x = widget->x() + widget->w() / 2;
  Fl::e_y = widget->y() + widget->h() / 2;
  Fl::e_x_root = window->x() + Fl::e_x;
  Fl::e_y_root = window->y() + Fl::e_y;
  Fl::e_keysym = FL_Button + FL_LEFT_MOUSE;
  Fl::e_state = FL_BUTTON1;
  Fl::e_clicks = 0;
  Fl::e_is_click = 1;
  int handled = Fl::handle(FL_PUSH, window);
  Fl::e_state = 0;
  // The release has to follow the push, since an ordinary FLTK button runs its callback only then.
  Fl::handle(FL_RELEASE, window);
  Fl::flush();
  return handled;
}

namespace {
void sendKey(Fl_Window* window, int keysym, const char* text, int state) {
  // Static because Fl::e_text keeps only the pointer, which must stay valid after this function
  // returns. Longer text is cut to 7 bytes.
  static char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%s", text);
  Fl::e_keysym = keysym;
  Fl::e_original_keysym = keysym;
  Fl::e_text = buffer;
  Fl::e_length = static_cast<int>(std::strlen(buffer));
  Fl::e_state = state;
  Fl::handle(FL_KEYBOARD, window);
  Fl::e_state = 0;
}
}  // namespace

void typeInto(Fl_Input* input, const std::string& text) {
  Fl::focus(input);
  input->position(input->size(), 0);  // select everything: the first key replaces it
  // With no character to replace the selection, Backspace deletes it.
  if (text.empty()) {
    sendKey(input->window(), FL_BackSpace, "", 0);
    return;
  }
  // One key press per byte, so a multi-byte UTF-8 character would arrive in pieces.
  for (char c : text) {
    char one[2] = {c, 0};
    sendKey(input->window(), static_cast<unsigned char>(c), one, 0);
  }
}

void pressCtrl(Fl_Window* window, char key) {
  // Keeping the low five bits gives the control character: 's' is 0x73 and becomes 0x13.
  char control[2] = {static_cast<char>(key & 0x1f), 0};
  sendKey(window, key, control, FL_CTRL);
}

// An alert blocks its caller in a nested event loop, but timeouts still fire there, which lets
// check close it.
AlertCatcher::AlertCatcher() { Fl::add_timeout(0.02, check, this); }

// The pending timeout holds this pointer and would otherwise fire on a destroyed object.
AlertCatcher::~AlertCatcher() { Fl::remove_timeout(check, this); }

bool AlertCatcher::saw(const std::string& text) const {
  for (const std::string& a : alerts)
    if (a.find(text) != std::string::npos) return true;
  return false;
}

void AlertCatcher::check(void* data) {
  AlertCatcher* self = static_cast<AlertCatcher*>(data);
  // The alert box is the modal window that is none of the program's.
  Fl_Window* modal = Fl::modal();
  if (modal && (!theGUIManager || modal != static_cast<Fl_Window*>(theGUIManager->configWindow))) {
    std::string texts;
    for (int i = 0; i < modal->children(); ++i) {
      const char* l = modal->child(i)->label();
      // Widgets without a label are skipped: "!", null and "OK" give "!|OK".
      if (l) texts += std::string(texts.empty() ? "" : "|") + l;
    }
    self->alerts.push_back(texts);
    modal->hide();
  }
  // FLTK timeouts fire once, so each check arms the next.
  Fl::repeat_timeout(0.02, check, data);
}

namespace {

uint32_t crc32(const unsigned char* data, size_t n, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    // The subtraction gives all ones when the low bit is set and zero otherwise, so the constant
    // is applied only when a one is shifted out.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void put32(std::string& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xff));
}

void chunk(std::string& out, const char* type, const std::string& data) {
  put32(out, static_cast<uint32_t>(data.size()));
  // The checksum covers type and data, the length written before it only the data. type needs at
  // least four characters.
  std::string body = std::string(type, 4) + data;
  out += body;
  put32(out, crc32(reinterpret_cast<const unsigned char*>(body.data()), body.size()));
}

// An RGB PNG with "stored" (uncompressed) deflate blocks: no library needed.
std::string encodePng(const unsigned char* rgb, int w, int h) {
  // Each row gets one leading filter byte: a 2 x 2 image has rows of 1 + 6 bytes, 14 in all.
  std::string raw;
  for (int y = 0; y < h; ++y) {
    raw.push_back(0);  // filter: none
    raw.append(reinterpret_cast<const char*>(rgb + size_t(y) * w * 3), size_t(w) * 3);
  }
  std::string z = "\x78\x01";
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  // A stored block's length has 16 bits, so 70000 bytes become blocks of 65535 and 4465. The test
  // for pos == 0 gives empty data its one final block.
  for (size_t pos = 0; pos < raw.size() || pos == 0;) {
    size_t len = std::min<size_t>(65535, raw.size() - pos);
    bool last = pos + len >= raw.size();
    z.push_back(last ? 1 : 0);
    z.push_back(static_cast<char>(len & 0xff));
    z.push_back(static_cast<char>(len >> 8));
    // The complement of the length follows it, low byte first, unlike the big-endian numbers from
    // put32.
    z.push_back(static_cast<char>(~len & 0xff));
    z.push_back(static_cast<char>((~len >> 8) & 0xff));
    z.append(raw, pos, len);
    pos += len;
    if (last) break;
  }
  put32(z, (b << 16) | a);
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put32(ihdr, static_cast<uint32_t>(w));
  put32(ihdr, static_cast<uint32_t>(h));
  // The explicit length is needed because the bytes include zeros, where a plain C string would
  // end.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", "");
  return png;
}

}  // namespace

std::string savePng(const unsigned char* rgb, int w, int h, const std::string& name) {
  std::string dir = std::string(NODVANE_BINARY_DIR) + "/artifacts/gui";
  std::filesystem::create_directories(dir);
  std::string path = dir + "/" + name + ".png";
  std::ofstream out(path, std::ios::binary);
  out << encodePng(rgb, w, h);
  return out ? path : "";
}

std::string saveScreenshot(Fl_Window* window, const std::string& name) {
  window->show();
  window->redraw();
  // Time for the window to appear and be drawn before its pixels are read.
  pumpFor(0.3);
  window->make_current();
  // Given no buffer, FLTK allocates one with new[], hence the delete[] below.
  unsigned char* rgb = fl_read_image(nullptr, 0, 0, window->w(), window->h());
  if (!rgb) return "";
  std::string path = savePng(rgb, window->w(), window->h(), name);
  delete[] rgb;
  return path;
}

TempDir::TempDir() {
  // mkdtemp replaces the X characters in place, so this must be a writable array.
  char pattern[] = "/tmp/nodvane-gui-XXXXXX";
  path = mkdtemp(pattern);
}

TempDir::~TempDir() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

std::string readFile(const std::string& path) {
  // A file that cannot be opened reads as "", the same as an empty one.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& contents) {
  // The temporary stream closes at the end of the statement, so a following readFile sees the
  // contents.
  std::ofstream(path, std::ios::binary) << contents;
}
