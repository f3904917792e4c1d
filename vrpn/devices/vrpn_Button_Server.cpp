/*
 * Clamps the button count and lets the program set physical states, which are filtered and sent on
 * the next mainloop().
 */
#include "vrpn_Button_Server.h"

vrpn_Button_Server::vrpn_Button_Server(const char* name, vrpn_Connection* c, int numbuttons)
    : vrpn_Button_Filter(name, c) {
  if (numbuttons < 0) numbuttons = 0;
  if (numbuttons > vrpn_BUTTON_MAX_BUTTONS) numbuttons = vrpn_BUTTON_MAX_BUTTONS;
  num_buttons = numbuttons;
}

void vrpn_Button_Server::mainloop() {
  server_mainloop();
  // Must precede report_changes(), which stamps its messages with this time.
  vrpn_gettimeofday(&timestamp, NULL);
  report_changes();
}

int vrpn_Button_Server::set_button(int button, int new_value) {
  if (button < 0 || button >= num_buttons) return -1;
  buttons[button] = new_value != 0 ? 1 : 0;
  return 0;
}
