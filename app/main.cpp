#include "app/TrackingSystem.h"

// The program: one controller, its main loop, exit status 0. The arguments are
// ignored (the Wii Remote backend is chosen with NODVANE_WIIMOTE).
int main(int, char**) {
  {
    TrackingSystem system;
    system.run();
  }
  return 0;
}
