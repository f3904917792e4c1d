// vrpn_Button_Server: a button device whose states the program sets, as
// VRPN's convenience server.
//
// Threading: one thread, the connection's.
// The base header first: it includes this one at its end, after the base class.
// Hence an include guard placed after that include: no place for #pragma once
// works for both orders of inclusion (base first, or this header first).
#include "vrpn_Button.h"
#ifndef VRPN_BUTTON_SERVER_H
#define VRPN_BUTTON_SERVER_H

#include "vrpn_Button_Filter.h"

class vrpn_Button_Server : public vrpn_Button_Filter {
 public:
  vrpn_Button_Server(const char* name, vrpn_Connection* c, int numbuttons = 1);

  // server_mainloop(), then report_changes() stamped with the current time.
  virtual void mainloop();
  // Sets one button's physical state (non-zero = pressed). Returns 0, or -1
  // for a button outside 0..number_of_buttons()-1.
  int set_button(int button, int new_value);
};

#endif  // VRPN_BUTTON_SERVER_H
