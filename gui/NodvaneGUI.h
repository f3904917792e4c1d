#pragma once
#include <FL/Fl_Box.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Slider.H>
#include <FL/Fl_Value_Output.H>
#include <FL/Fl_Window.H>

#include <string>

#include "gui/VersionInfo.h"

class CameraView;

// The main window: a menu bar, the "Tracker Status" tab (start/stop, live
// status, configuration in force, camera sensitivity), the "About" tab and
// the "Camera" tab (gui/CameraView.h).
// The GUIManager fills its displays; its callbacks reach the controller and
// the manager through theTrackingSystem and theGUIManager. Closing it, or
// "&Quit", hides every window, which ends the main loop. Used on the
// program's one thread.
class NodvaneGUI : public Fl_Window {
 public:
  // Created at 0, 0 without forcing that position; not shown.
  NodvaneGUI(int w, int h, const char* label);
  // Destroys versionInfo, then the window and its widgets; also deletes the
  // licences window last built.
  ~NodvaneGUI() override;

  // Start/stop button: "Please wait..." and inactive.
  void showPleaseWait();
  void setRunning(bool running);
  // Connected: "Connected" in the status field, without a tooltip.
  void setConnected(bool connected);
  // The status field's tooltip while no Wii Remote is connected: `why`, the
  // search's last problem (none when empty).
  void showSearchProblem(const std::string& why);
  // Activates the slider and sends its value to the controller.
  void applyCameraSensitivity();
  // Points the About tab's four version labels at versionInfo's strings.
  void applyVersionLabels();
  // Builds and shows a new "Licenses" window (replacing the one built
  // before, which is hidden by then: it is modal).
  void showLicences();

  VersionInfo versionInfo;
  Fl_Light_Button* startStopButton;
  Fl_Group* rateGroup;
  Fl_Value_Output* rateOutput;
  Fl_Output* positionOutput;
  Fl_Output* rotationOutput;
  Fl_Output* batteryOutput;
  Fl_Output* statusOutput;
  Fl_Output* trackerNameOutput;
  Fl_Value_Output* ledDistanceOutput;
  Fl_Slider* sensitivitySlider;
  Fl_Box* versionLabel;
  Fl_Box* vrpnVersionLabel;
  Fl_Box* wiiuseVersionLabel;
  Fl_Box* fltkVersionLabel;
  Fl_Double_Window* licencesWindow;
  CameraView* cameraView;

  // The address the About tab's address button opens (also its label): the
  // program's own documentation, as a file URL (gui/DocumentationAddress.h),
  // found when first asked for; the text lives until the process ends.
  static const char* webAddress();

 private:
  void build();
};

// The window's close callback and the "&Quit" item: hides every shown window.
void hideAllWindows(Fl_Widget*, void*);
