/*
 * Shows the progress of the tracking chain's start in four groups, each with a bar and a Reset
 * button, above a line for success or a problem. A Reset goes through StageRow to the controller.
 * After a success scheduleClose() starts a timer whose end takes the same path as closing the
 * window by hand, closeStartup(). The timer holds a bare pointer to the window, so it is cancelled
 * before the window is destroyed.
 */
#include "gui/StartupProgress.h"

#include <FL/Fl.H>
#include <FL/Fl_Group.H>

#include "app/TrackingControl.h"
#include "gui/GUIManager.h"
#include "gui/StageRow.h"

namespace {

// Each Reset deactivates its own button before anything else, so a second
// press cannot arrive until a new failure activates it again.
template <StageRow::Group group>
void onReset(Fl_Widget* button, void*) {
  button->deactivate();
  StageRow::reset(group, *theTrackingSystem);
}

}  // namespace

StartupProgress::StartupProgress(int w, int h, const char* label) : Fl_Window(0, 0, w, h, label) {
  // The constructor taking x and y marks the position as forced; clearing the flag leaves the
  // placing to the window manager.
  clear_flag(FORCE_POSITION);
  build();
}

StartupProgress::~StartupProgress() { cancelClose(); }

// clang-format off
void StartupProgress::build() {
  // Replaces the toolkit's default close action, so that the close button also cancels the timer
  // and stops an unfinished start.
  callback(closeStartup);
  { successBox = new Fl_Box(10, 330, 410, 30, "Startup successful, this window will close automatically...");
    successBox->align(Fl_Align(FL_ALIGN_WRAP));
    successBox->hide();
  } // Fl_Box* successBox
  { problemBox = new Fl_Box(10, 330, 410, 60);
    problemBox->align(Fl_Align(FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP));
    problemBox->labelsize(12);
    problemBox->labelcolor(FL_DARK_RED);
    // Both boxes start at y 330 and so overlap when shown together; each begins hidden.
    problemBox->hide();
  } // Fl_Box* problemBox
  hide();
  { Fl_Group* o = new Fl_Group(10, 10, 410, 70, StageRow::groupTitle(StageRow::Server));
    // The groups are 70 high and 80 apart, at y 10, 90, 170 and 250. Children use the window's
    // coordinates, not the group's, so each bar and button sits at the group's y plus 30: 40, 120,
    // 200 and 280.
    o->box(FL_EMBOSSED_BOX);
    o->align(Fl_Align(FL_ALIGN_TOP | FL_ALIGN_INSIDE | FL_ALIGN_WRAP));
    { serverProgress = new Fl_Progress(20, 40, 260, 30);
    } // Fl_Progress* serverProgress
    { serverReset = new Fl_Button(290, 40, 120, 30, "Reset");
      // The group is fixed by the template argument, so the callback needs no user data.
      serverReset->callback(onReset<StageRow::Server>);
      serverReset->deactivate();
    } // Fl_Button* serverReset
    // Makes the window the current group again; without it the next group would become a child of
    // this one.
    o->end();
  } // Fl_Group* o
  { Fl_Group* o = new Fl_Group(10, 90, 410, 70, StageRow::groupTitle(StageRow::Wiimote));
    o->box(FL_EMBOSSED_BOX);
    o->align(Fl_Align(FL_ALIGN_TOP | FL_ALIGN_INSIDE | FL_ALIGN_WRAP));
    { wiimoteProgress = new Fl_Progress(20, 120, 260, 30);
    } // Fl_Progress* wiimoteProgress
    { wiimoteReset = new Fl_Button(290, 120, 120, 30, "Reset");
      wiimoteReset->callback(onReset<StageRow::Wiimote>);
      wiimoteReset->deactivate();
    } // Fl_Button* wiimoteReset
    o->end();
  } // Fl_Group* o
  { Fl_Group* o = new Fl_Group(10, 170, 410, 70, StageRow::groupTitle(StageRow::Tracker));
    o->box(FL_EMBOSSED_BOX);
    o->align(Fl_Align(FL_ALIGN_TOP | FL_ALIGN_INSIDE | FL_ALIGN_WRAP));
    { trackerProgress = new Fl_Progress(20, 200, 260, 30);
    } // Fl_Progress* trackerProgress
    { trackerReset = new Fl_Button(290, 200, 120, 30, "Reset");
      trackerReset->callback(onReset<StageRow::Tracker>);
      trackerReset->deactivate();
    } // Fl_Button* trackerReset
    o->end();
  } // Fl_Group* o
  { Fl_Group* o = new Fl_Group(10, 250, 410, 70, StageRow::groupTitle(StageRow::Client));
    o->box(FL_EMBOSSED_BOX);
    o->align(Fl_Align(FL_ALIGN_TOP | FL_ALIGN_INSIDE | FL_ALIGN_WRAP));
    { clientProgress = new Fl_Progress(20, 280, 260, 30);
    } // Fl_Progress* clientProgress
    { clientReset = new Fl_Button(290, 280, 120, 30, "Reset");
      clientReset->callback(onReset<StageRow::Client>);
      clientReset->deactivate();
    } // Fl_Button* clientReset
    o->end();
  } // Fl_Group* o
  // Widgets created after this no longer land in this window.
  end();
}
// clang-format on

void StartupProgress::scheduleClose(float seconds) {
  // add_timeout does not replace a pending timer, so the old one goes first; a second call
  // restarts the delay.
  cancelClose();
  successBox->show();
  Fl::add_timeout(seconds, closeTimeout, this);
}

// Removes only timers matching both the function and this window; with none pending it does
// nothing.
void StartupProgress::cancelClose() { Fl::remove_timeout(closeTimeout, this); }

bool StartupProgress::closePending() const {
  // The toolkit takes a plain void*, hence the cast; the pointer is only compared.
  return Fl::has_timeout(closeTimeout, const_cast<StartupProgress*>(this)) != 0;
}

// The argument is the `this` handed over in scheduleClose(), so the cast back is exact.
void StartupProgress::closeTimeout(void* window) { closeStartup(static_cast<StartupProgress*>(window)); }

// Reached from the window's callback and from the timer. The widget must be a StartupProgress, as
// the cast is unchecked.
void StartupProgress::closeStartup(Fl_Widget* widget, void*) {
  StartupProgress* window = static_cast<StartupProgress*>(widget);
  // A window closed by hand has no close pending any more.
  window->cancelClose();
  window->successBox->hide();
  // Closing before the tracker runs gives up the start; once it runs, only the window goes away.
  if (!theTrackingSystem->isRunning()) theTrackingSystem->stopTracker();
  window->hide();
}
