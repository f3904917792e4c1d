#pragma once
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Window.H>

// The window that shows how far each stage of the device chain has come up,
// with a Reset button per stage. The GUIManager sets the bars and buttons
// directly; the Reset buttons and closing the window go straight to the
// controller through theTrackingSystem. Used on the program's one thread.
class StartupProgress : public Fl_Window {
 public:
  // Created at 0, 0 without forcing that position; not shown.
  StartupProgress(int w, int h, const char* label);
  // Removes a pending close, so that none can reach a deleted window.
  ~StartupProgress() override;

  // Shows successBox and closes the window `seconds` later (closeStartup). A
  // close still pending from an earlier call is removed first.
  void scheduleClose(float seconds);
  // Removes a pending close, if any; the GUIManager calls it whenever a new
  // stage code shows the window, so a close scheduled by an earlier success
  // never stops a chain that is being rebuilt.
  void cancelClose();
  // True while a close scheduled by scheduleClose is pending.
  bool closePending() const;

  // The window's close callback (and what the pending close does): hides
  // successBox, stops the tracker when the chain is not running, hides the
  // window.
  static void closeStartup(Fl_Widget* window, void* = nullptr);

  // The progress bars' fill: a stage coming up or up (the toolkit's own
  // progress colour), and a failed stage.
  static constexpr Fl_Color runningColour = FL_YELLOW;
  static constexpr Fl_Color failedColour = FL_RED;

  Fl_Box* successBox;
  // Under the stage rows: why the stage shown as failed failed (the line
  // written on standard error); hidden while there is none.
  Fl_Box* problemBox;
  Fl_Progress* serverProgress;
  Fl_Button* serverReset;
  Fl_Progress* wiimoteProgress;
  Fl_Button* wiimoteReset;
  Fl_Progress* trackerProgress;
  Fl_Button* trackerReset;
  Fl_Progress* clientProgress;
  Fl_Button* clientReset;

 private:
  void build();
  static void closeTimeout(void* window);
};
