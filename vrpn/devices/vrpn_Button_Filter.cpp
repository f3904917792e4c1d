/*
 * Turns physical button states into reported ones just before the base class compares them. The
 * mode in buttonstate doubles as the toggle's memory, and d_physical_last lets a press be told
 * from a button that is held.
 */
#include "vrpn_Button_Filter.h"

#include <cstring>

vrpn_Button_Filter::vrpn_Button_Filter(const char* name, vrpn_Connection* c) : vrpn_Button(name, c) {
  for (int i = 0; i < vrpn_BUTTON_MAX_BUTTONS; ++i) buttonstate[i] = vrpn_BUTTON_MOMENTARY;
  std::memset(d_physical_last, 0, sizeof(d_physical_last));
  std::memset(d_physical_now, 0, sizeof(d_physical_now));
}

void vrpn_Button_Filter::set_momentary(vrpn_int32 which_button) {
  if (which_button < 0 || which_button >= vrpn_BUTTON_MAX_BUTTONS) return;
  buttonstate[which_button] = vrpn_BUTTON_MOMENTARY;
}

void vrpn_Button_Filter::set_toggle(vrpn_int32 which_button, vrpn_int32 current_state) {
  if (which_button < 0 || which_button >= vrpn_BUTTON_MAX_BUTTONS) return;
  // Anything other than vrpn_BUTTON_TOGGLE_ON starts the toggle off.
  buttonstate[which_button] = current_state == vrpn_BUTTON_TOGGLE_ON ? vrpn_BUTTON_TOGGLE_ON : vrpn_BUTTON_TOGGLE_OFF;
}

void vrpn_Button_Filter::set_all_momentary() {
  for (int i = 0; i < vrpn_BUTTON_MAX_BUTTONS; ++i) set_momentary(i);
}

void vrpn_Button_Filter::set_all_toggle(vrpn_int32 default_state) {
  for (int i = 0; i < vrpn_BUTTON_MAX_BUTTONS; ++i) set_toggle(i, default_state);
}

void vrpn_Button_Filter::report_changes() {
  const vrpn_int32 n = clamped_num_buttons();
  // `buttons` holds the physical states on entry; replace it by the
  // filtered states for the report, then restore the physical ones so the
  // device keeps writing physical states.
  std::memcpy(d_physical_now, buttons, sizeof(buttons));
  for (vrpn_int32 i = 0; i < n; ++i) {
    // Only the step from released to pressed counts. From TOGGLE_OFF, a press reports 1, holding
    // and releasing keep 1, and the next press reports 0.
    const bool pressed_now = d_physical_now[i] != 0 && d_physical_last[i] == 0;
    switch (buttonstate[i]) {
      case vrpn_BUTTON_TOGGLE_ON:
      case vrpn_BUTTON_TOGGLE_OFF:
        if (pressed_now) {
          buttonstate[i] = buttonstate[i] == vrpn_BUTTON_TOGGLE_ON ? vrpn_BUTTON_TOGGLE_OFF : vrpn_BUTTON_TOGGLE_ON;
        }
        buttons[i] = buttonstate[i] == vrpn_BUTTON_TOGGLE_ON ? 1 : 0;
        break;
      default: buttons[i] = d_physical_now[i] != 0 ? 1 : 0; break;
    }
  }
  // The base compares filtered values here, so lastbuttons holds filtered states, not physical
  // ones.
  vrpn_Button::report_changes();
  // Must follow the loop, which still needs the previous physical states to detect presses.
  std::memcpy(d_physical_last, d_physical_now, sizeof(d_physical_now));
  std::memcpy(buttons, d_physical_now, sizeof(buttons));
}
