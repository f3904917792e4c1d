#include "app/TrackingSystem.h"
#include "gui/GUIManager.h"

namespace {

// The program's display side: the GUIManager and its windows.
TrackingDisplay* makeGUIManager(TrackingControl* controller) { return new GUIManager(controller); }

}  // namespace

// The program: one controller, its main loop, exit status 0. The arguments are
// ignored (the Wii Remote backend is chosen with NODVANE_WIIMOTE).
int main(int, char**) {
  {
    TrackingSystem system(makeGUIManager);
    system.run();
  }
  return 0;
}
