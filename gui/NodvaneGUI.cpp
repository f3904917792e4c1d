/*
 * Builds the main window's tabs and turns the user's clicks into calls on the controller and the
 * GUI manager. Control goes out through the small callbacks, which use the globals
 * theTrackingSystem and theGUIManager, so both must be set before a click can arrive. State comes
 * back through setters such as setRunning and setConnected, which change labels, values and what
 * is active. The start/stop button's value is shared by both directions: setRunning writes it and
 * the next click reads it to choose between starting and stopping. The constructor leaves
 * placeholder texts and inactive controls, which the setters later replace.
 */
#include "gui/NodvaneGUI.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Tabs.H>

#include "app/TrackingControl.h"
#include "base/NodvaneVersion.h"
#include "gui/CameraView.h"
#include "gui/DocumentationAddress.h"
#include "gui/GUIManager.h"
#include "gui/LicencesWindow.h"
#include "gui/launchWebAddress.h"

// The pointer leads into the string behind url(), so it is good for as long as that string lives
// and stays unchanged. The About tab's address button keeps this same pointer as its label, since
// FLTK does not copy a label given to a constructor.
const char* NodvaneGUI::webAddress() { return DocumentationAddress::url().c_str(); }

// Hiding a window takes it off FLTK's list of shown windows, so first_window() gives another one
// each turn and null at the end. It serves both the window's close callback and the Quit entry.
void hideAllWindows(Fl_Widget*, void*) {
  while (Fl_Window* window = Fl::first_window()) window->hide();
}

namespace {

// The button is a plain push button: its value is the one setRunning last
// set, 1 while the tracker runs.
void onStartStop(Fl_Widget* widget, void*) {
  Fl_Light_Button* button = static_cast<Fl_Light_Button*>(widget);
  // Neither branch touches the button here: its label and value change when setRunning is called.
  if (button->value() == 1)
    theTrackingSystem->stopTracker();
  else
    theTrackingSystem->startTracker();
}

void onSensitivity(Fl_Widget* widget, void*) {
  Fl_Slider* slider = static_cast<Fl_Slider*>(widget);
  // The slider runs from 1 to 5 in steps of 1, so its double holds a whole number and the cast
  // loses nothing: 4.0 is sent as 4.
  theTrackingSystem->setCameraSensitivity(static_cast<int>(slider->value()));
}

void onReconfigure(Fl_Widget*, void*) { theGUIManager->showConfigWindow(); }

// The button's fourth parent is the main window: frame, About tab, tabs.
void onShowLicences(Fl_Widget* button, void*) {
  // The cast is unchecked, so putting the button into a further group, or taking it out of one,
  // needs the number of parent() calls changed to match.
  static_cast<NodvaneGUI*>(button->parent()->parent()->parent()->parent())->showLicences();
}

void onWebAddress(Fl_Widget*, void*) { launchWebAddress(NodvaneGUI::webAddress()); }

// clang-format off
Fl_Menu_Item mainMenu[] = {
  {"File", 0, 0, 0, FL_SUBMENU, FL_NORMAL_LABEL, 0, 14, 0},
  {"Re&configure tracker...", 0, onReconfigure, 0, FL_MENU_DIVIDER, FL_NORMAL_LABEL, 0, 14, 0},
  {"&Quit", 0, hideAllWindows, 0, 0, FL_NORMAL_LABEL, 0, 14, 0},
  {0, 0, 0, 0, 0, 0, 0, 0, 0},
  {0, 0, 0, 0, 0, 0, 0, 0, 0}
};
// clang-format on

// Read-only fields on the window's background rather than white input fields.
void styleOutput(Fl_Output* o) {
  o->box(FL_ENGRAVED_BOX);
  o->color(FL_BACKGROUND_COLOR);
}

}  // namespace

NodvaneGUI::NodvaneGUI(int w, int h, const char* label)
    : Fl_Window(0, 0, w, h, label), versionInfo(), licencesWindow(nullptr), cameraView(nullptr) {
  // Fl_Window's constructor with x and y asks for exactly that position; without the flag the
  // window manager places the window instead of 0, 0.
  clear_flag(FORCE_POSITION);
  build();
}

// The licences window is a top-level window and no child of this one, so FLTK does not delete it
// along with the other widgets. The pointer is null until showLicences first runs, and deleting
// null does nothing.
NodvaneGUI::~NodvaneGUI() { delete licencesWindow; }

// clang-format off
void NodvaneGUI::build() {
  // FLTK's default close callback would hide this window alone; this one also hides any others
  // still shown.
  callback(hideAllWindows);
  { Fl_Menu_Bar* o = new Fl_Menu_Bar(0, 0, 520, 25);
    // The menu bar uses the table in place without copying it, so the table must outlive the bar.
    o->menu(mainMenu);
  } // Fl_Menu_Bar* o
  { Fl_Tabs* o = new Fl_Tabs(10, 30, 500, 520);
    { Fl_Group* o = new Fl_Group(10, 50, 500, 490, "Tracker Status");
      { startStopButton = new Fl_Light_Button(200, 60, 120, 50, "Please Wait...");
        // A light button toggles by default, so a click would flip its value before onStartStop
        // reads it. As a normal button it keeps the value that setRunning gave it.
        startStopButton->type(FL_NORMAL_BUTTON);
        startStopButton->selection_color(FL_GREEN);
        startStopButton->labeltype(FL_ENGRAVED_LABEL);
        startStopButton->align(Fl_Align(FL_ALIGN_WRAP | FL_ALIGN_TEXT_OVER_IMAGE | FL_ALIGN_INSIDE));
        startStopButton->callback(onStartStop);
        // Stays inactive until setRunning first reports a state, so no start or stop can be asked
        // for before then.
        startStopButton->deactivate();
      } // Fl_Light_Button* startStopButton
      { rateGroup = new Fl_Group(50, 300, 420, 230, "Updated every N reports");
        rateGroup->box(FL_THIN_DOWN_BOX);
        { rateOutput = new Fl_Value_Output(340, 320, 80, 30, "Average Tracker Report Rate (Hz)");
          rateOutput->box(FL_ENGRAVED_BOX);
        } // Fl_Value_Output* rateOutput
        { positionOutput = new Fl_Output(215, 370, 220, 30, "Position");
          styleOutput(positionOutput);
        } // Fl_Output* positionOutput
        { rotationOutput = new Fl_Output(215, 400, 220, 30, "Rotation (quaternion)");
          styleOutput(rotationOutput);
        } // Fl_Output* rotationOutput
        { batteryOutput = new Fl_Output(270, 485, 165, 30, "Wii Remote Battery Level");
          styleOutput(batteryOutput);
        } // Fl_Output* batteryOutput
        { statusOutput = new Fl_Output(270, 450, 165, 30, "Wii Remote Status");
          styleOutput(statusOutput);
        } // Fl_Output* statusOutput
        // Makes the enclosing tab the current group again; without it the widgets created next
        // would become children of this frame.
        rateGroup->end();
      } // Fl_Group* rateGroup
      { Fl_Group* o = new Fl_Group(50, 145, 420, 125, "Configuration Parameters");
        o->box(FL_THIN_DOWN_BOX);
        { trackerNameOutput = new Fl_Output(245, 156, 170, 30, "Tracker Name");
          styleOutput(trackerNameOutput);
        } // Fl_Output* trackerNameOutput
        { ledDistanceOutput = new Fl_Value_Output(245, 191, 80, 30, "LED Distance (cm)");
          ledDistanceOutput->box(FL_ENGRAVED_BOX);
        } // Fl_Value_Output* ledDistanceOutput
        { sensitivitySlider = new Fl_Slider(244, 225, 150, 30, "Camera Sensitivity");
          sensitivitySlider->type(FL_HOR_SLIDER);
          sensitivitySlider->minimum(1);
          sensitivitySlider->maximum(5);
          sensitivitySlider->step(1);
          // The same level that HeadlessDisplay sends as its default, so both displays start the
          // camera alike. Setting it here runs no callback and sends nothing.
          sensitivitySlider->value(3);
          sensitivitySlider->callback(onSensitivity);
          sensitivitySlider->align(Fl_Align(FL_ALIGN_LEFT));
          // applyCameraSensitivity activates it once a connected remote is found to have a
          // sensitivity setting.
          sensitivitySlider->deactivate();
        } // Fl_Slider* sensitivitySlider
        o->end();
      } // Fl_Group* o
      o->end();
    } // Fl_Group* o
    { Fl_Group* o = new Fl_Group(10, 50, 500, 500, "About");
      // Tabs share one area and show one child at a time: hiding this one and the Camera tab
      // leaves Tracker Status as the tab shown first.
      o->hide();
      { Fl_Box* o = new Fl_Box(145, 53, 230, 46, "Nodvane (with Integrated GUI)");
        o->labeltype(FL_EMBOSSED_LABEL);
        o->labelsize(16);
        o->align(Fl_Align(FL_ALIGN_WRAP));
      } // Fl_Box* o
      { versionLabel = new Fl_Box(55, 96, 410, 24, "Version X.XX");
        versionLabel->labelfont(FL_BOLD);
      } // Fl_Box* versionLabel
      { Fl_Group* o = new Fl_Group(20, 152, 480, 90, "Written by the Nodvane developers");
        o->box(FL_EMBOSSED_BOX);
        o->labelfont(FL_BOLD);
        o->align(Fl_Align(FL_ALIGN_TOP | FL_ALIGN_INSIDE));
        { Fl_Box* o = new Fl_Box(20, 174, 480, 29,
              "No e-mail address or web site: the address above opens the README "
              "that ships with Nodvane.");
          o->labelsize(12);
          o->align(Fl_Align(FL_ALIGN_WRAP));
        } // Fl_Box* o
        { Fl_Box* o = new Fl_Box(20, 205, 480, 14,
              "Developed by the Nodvane developers as an independent project.");
          o->labelsize(12);
          o->align(Fl_Align(FL_ALIGN_WRAP));
        } // Fl_Box* o
        { Fl_Box* o = new Fl_Box(20, 221, 480, 16, "Funding: none.");
          o->labelsize(12);
          o->align(Fl_Align(FL_ALIGN_WRAP));
        } // Fl_Box* o
        o->end();
      } // Fl_Group* o
      { Fl_Group* o = new Fl_Group(20, 317, 480, 80, "Compiled Against");
        o->box(FL_EMBOSSED_BOX);
        o->labelfont(FL_BOLD);
        o->labelsize(12);
        o->align(Fl_Align(FL_ALIGN_TOP | FL_ALIGN_INSIDE));
        { vrpnVersionLabel = new Fl_Box(30, 339, 460, 20, "vrpn: ver. XX.XX");
          vrpnVersionLabel->labelsize(12);
          vrpnVersionLabel->align(Fl_Align(FL_ALIGN_WRAP));
        } // Fl_Box* vrpnVersionLabel
        { wiiuseVersionLabel = new Fl_Box(30, 359, 460, 18, "cwiid version X.XX");
          wiiuseVersionLabel->labelsize(12);
          wiiuseVersionLabel->align(Fl_Align(FL_ALIGN_WRAP));
        } // Fl_Box* wiiuseVersionLabel
        { fltkVersionLabel = new Fl_Box(30, 375, 460, 22, "FLTK version X.XX");
          fltkVersionLabel->labelsize(12);
          fltkVersionLabel->align(Fl_Align(FL_ALIGN_WRAP));
        } // Fl_Box* fltkVersionLabel
        o->end();
      } // Fl_Group* o
      { Fl_Group* o = new Fl_Group(20, 242, 480, 75, "Academic Citation");
        o->box(FL_EMBOSSED_BOX);
        o->labelfont(FL_BOLD);
        o->align(Fl_Align(FL_ALIGN_TOP | FL_ALIGN_INSIDE));
        { Fl_Box* o = new Fl_Box(30, 262, 460, 50,
              "To cite this software: the Nodvane developers, \"Nodvane: a Wii Remote "
              "head tracker served over VRPN\", software, version " NODVANE_VERSION ", 2026.");
          o->labelsize(12);
          o->align(Fl_Align(FL_ALIGN_WRAP));
        } // Fl_Box* o
        o->end();
      } // Fl_Group* o
      { Fl_Group* o = new Fl_Group(20, 397, 480, 140, "Copyright and Licenses");
        o->box(FL_EMBOSSED_BOX);
        o->labelfont(FL_BOLD);
        o->labelsize(12);
        o->align(Fl_Align(FL_ALIGN_TOP | FL_ALIGN_INSIDE));
        { Fl_Button* o = new Fl_Button(30, 490, 460, 40, "Show Copyright and License Details");
          o->callback(onShowLicences);
        } // Fl_Button* o
        { Fl_Box* o = new Fl_Box(40, 418, 440, 18,
              "Based in part on the work of the FLTK project (https://www.fltk.org).");
          o->labelsize(10);
          o->align(Fl_Align(FL_ALIGN_WRAP));
        } // Fl_Box* o
        { Fl_Box* o = new Fl_Box(40, 436, 440, 32,
              "Based in part on Fl_Native_File_Chooser "
              "(https://www.seriss.com/people/erco/fltk/Fl_Native_File_Chooser/).");
          o->labelsize(10);
          o->align(Fl_Align(FL_ALIGN_WRAP));
        } // Fl_Box* o
        { Fl_Box* o = new Fl_Box(40, 471, 440, 18,
              "Based in part on the CWiid project (abstrakraft.org/cwiid, "
              "github.com/abstrakraft/cwiid).");
          o->labelsize(10);
          o->align(Fl_Align(FL_ALIGN_WRAP));
        } // Fl_Box* o
        o->end();
      } // Fl_Group* o
      { Fl_Button* o = new Fl_Button(20, 120, 480, 30, webAddress());
        o->labelsize(12);
        o->labelcolor(FL_BLUE);
        o->callback(onWebAddress);
      } // Fl_Button* o
      o->end();
    } // Fl_Group* o
    { Fl_Group* o = new Fl_Group(10, 50, 500, 500, "Camera");
      o->hide();
      cameraView = new CameraView(10, 50, 500, 500);
      o->end();
    } // Fl_Group* o
    o->end();
  } // Fl_Tabs* o
  // Closes the window's own group, so that widgets created later elsewhere do not land in it.
  end();
}
// clang-format on

void NodvaneGUI::showPleaseWait() {
  startStopButton->copy_label("Please wait...");
  // Blocks a second click while a start or stop is under way; setRunning activates the button
  // again.
  startStopButton->deactivate();
}

void NodvaneGUI::setRunning(bool running) {
  if (running) {
    // An @ at the start of a label draws an FLTK symbol: here a square made smaller by -5, below
    // an arrow for starting.
    startStopButton->copy_label("@-5square    Stop Tracker");
    // Lights the button and makes the next click stop the tracker.
    startStopButton->value(1);
  } else {
    startStopButton->copy_label("@>    Start Tracker");
    startStopButton->value(0);
    // With the tracker stopped there is no camera to adjust. The running case leaves the slider
    // alone, because it becomes usable on connection, not on start.
    sensitivitySlider->deactivate();
    statusOutput->value("");
  }
  // Both cases end the waiting state that showPleaseWait or the constructor left.
  startStopButton->activate();
}

void NodvaneGUI::setConnected(bool connected) {
  if (connected) {
    statusOutput->value("Connected");
    // An empty text removes the tooltip: once connected, an earlier search problem no longer
    // applies.
    showSearchProblem(std::string());
    if (theTrackingSystem->hasCameraSensitivity()) applyCameraSensitivity();
  } else {
    statusOutput->value("Trying to connect...");
    // The last battery reading says nothing about a remote that is still being looked for.
    batteryOutput->value("");
  }
}

void NodvaneGUI::showSearchProblem(const std::string& why) {
  const char* shown = statusOutput->tooltip();
  // FLTK gives null when there is no tooltip, which counts as empty here. An empty text with no
  // tooltip set therefore returns at once, and so does the same problem reported again; a new text
  // goes on to replace the old one.
  if (why == (shown ? shown : "")) return;
  // Copied because the caller's string may be gone by the time the tooltip is shown.
  statusOutput->copy_tooltip(why.empty() ? nullptr : why.c_str());
}

void NodvaneGUI::applyCameraSensitivity() {
  sensitivitySlider->activate();
  // Sends the slider's present value, so a level chosen earlier survives a reconnection: a slider
  // left at 4 sends 4 again, an untouched one sends 3.
  theTrackingSystem->setCameraSensitivity(static_cast<int>(sensitivitySlider->value()));
}

void NodvaneGUI::applyVersionLabels() {
  // label() keeps the pointer, not a copy: versionInfo must be filled before this call, and
  // changing one of its strings later requires calling this again.
  versionLabel->label(versionInfo.programVersion.c_str());
  vrpnVersionLabel->label(versionInfo.vrpnVersion.c_str());
  wiiuseVersionLabel->label(versionInfo.wiiuseVersion.c_str());
  fltkVersionLabel->label(versionInfo.fltkVersion.c_str());
}

void NodvaneGUI::showLicences() {
  // The earlier window is modal, so it is hidden by now; nothing else refers
  // to it.
  delete licencesWindow;
  // Owned by this object until the next call or the destructor deletes it.
  licencesWindow = buildLicencesWindow(this);
  licencesWindow->show();
  // Draws the new window at once; the check that follows handles events already waiting, so other
  // callbacks can run before this method returns.
  Fl::flush();
  Fl::check();
}
