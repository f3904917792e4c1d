/*
 * A self-repeating FLTK timeout drives serviceChain; a tick that finds theTrackingSystem null
 * skips the call but still schedules the next one.
 */
#include "gui/NestedLoopService.h"

#include <FL/Fl.H>

#include "app/TrackingControl.h"
#include "gui/GUIManager.h"

namespace {

const double servicePeriod = TrackingControl::serviceIntervalMicroseconds / 1e6;

void serviceTick(void*) {
  if (theTrackingSystem) theTrackingSystem->serviceChain();
  Fl::repeat_timeout(servicePeriod, serviceTick);
}

}  // namespace

void startNestedLoopService() {
  if (!Fl::has_timeout(serviceTick)) Fl::add_timeout(servicePeriod, serviceTick);
}
