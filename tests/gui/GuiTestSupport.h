#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gui/FileChooser.h"

class Fl_Widget;
class Fl_Window;
class Fl_Input;
class GUIManager;
class FakeController;

// A real GUIManager (with its real windows, on the display xvfb-run gives)
// driving the fake controller of tests/support/FakeController.h.
class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  FakeController* controller = nullptr;
  GUIManager* manager = nullptr;
};

// Hides every window, deletes `manager` with its windows and file chooser
// (the manager does not own them) and clears the two process-wide pointers;
// null deletes nothing but still clears them.
void deleteGuiManager(GUIManager* manager);

// Lets the toolkit run until `done` holds or `seconds` passed; returns done().
bool pumpUntil(const std::function<bool()>& done, double seconds);
// Lets the toolkit run for `seconds`.
void pumpFor(double seconds);

// A left click in the middle of `widget`, delivered through the toolkit's
// event dispatch to the widget's window (so inactive widgets and modal
// windows behave as for a user). Returns what Fl::handle answered for the
// push.
int click(Fl_Widget* widget);
// Types `text` into `input` as key presses, replacing its contents.
void typeInto(Fl_Input* input, const std::string& text);
// Ctrl + `key` sent to `window` as a key press.
void pressCtrl(Fl_Window* window, char key);

// The scripted file chooser installed by GuiTest: answers `result` and
// `filename` without a dialog and records how it was asked.
struct ScriptedChooser {
  static ScriptedChooser& get();
  int result = 1;
  std::string filename;
  int created = 0;
  int shown = 0;
  FileChooser::Kind kind = FileChooser::OpenFile;
  std::string title, filter, preset, startFolder;
  bool hadPreset = false;
  bool hadStartFolder = false;
};

// Answers every alert box that opens while it lives, recording its texts.
class AlertCatcher {
 public:
  AlertCatcher();
  ~AlertCatcher();
  // Each alert: the labels of its widgets joined by "|".
  std::vector<std::string> alerts;
  // True when one alert contains `text`.
  bool saw(const std::string& text) const;

 private:
  static void check(void* self);
};

// Saves what `window` shows as a PNG file under the build directory
// (artifacts/gui/<name>.png); returns the path, or "" on failure.
std::string saveScreenshot(Fl_Window* window, const std::string& name);
// Saves `rgb` (w x h pixels, 3 bytes each, rows top down) the same way.
std::string savePng(const unsigned char* rgb, int w, int h, const std::string& name);

// A scratch directory removed at destruction.
struct TempDir {
  TempDir();
  ~TempDir();
  std::string path;
  std::string file(const std::string& name) const { return path + "/" + name; }
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& contents);
