// vrpn_Button_Filter: a button device whose buttons may each be momentary
// (the state follows the physical button, the default) or toggles (each
// press flips the reported state, releases are not reported).
//
// Threading: one thread, the connection's.
// The base header first: it includes this one at its end, after the base class.
// Hence an include guard placed after that include: no place for #pragma once
// works for both orders of inclusion (base first, or this header first).
#include "vrpn_Button.h"
#ifndef VRPN_BUTTON_FILTER_H
#define VRPN_BUTTON_FILTER_H

class vrpn_Button_Filter : public vrpn_Button {
 public:
  // Per button: vrpn_BUTTON_MOMENTARY, vrpn_BUTTON_TOGGLE_OFF or vrpn_BUTTON_TOGGLE_ON.
  vrpn_int32 buttonstate[vrpn_BUTTON_MAX_BUTTONS];

  virtual void set_momentary(vrpn_int32 which_button);
  // current_state vrpn_BUTTON_TOGGLE_ON or vrpn_BUTTON_TOGGLE_OFF.
  virtual void set_toggle(vrpn_int32 which_button, vrpn_int32 current_state);
  virtual void set_all_momentary();
  virtual void set_all_toggle(vrpn_int32 default_state);

  // Applies the filters to `buttons` (the physical states) and reports the
  // changed filtered states.
  virtual void report_changes();

 protected:
  vrpn_Button_Filter(const char* name, vrpn_Connection* c = NULL);

 private:
  unsigned char d_physical_last[vrpn_BUTTON_MAX_BUTTONS];  // physical states at the last call
  unsigned char d_physical_now[vrpn_BUTTON_MAX_BUTTONS];
};

#endif  // VRPN_BUTTON_FILTER_H
