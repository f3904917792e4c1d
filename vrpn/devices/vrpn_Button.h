// vrpn_Button: the base of button devices, server and remote. Wire formats,
// big-endian:
//   "vrpn_Button Change"  int32 button, int32 state (8 bytes)
//   "vrpn_Button States"  int32 n, then n * int32 state (4 + 4n bytes)
// A device sends a Change for every button whose state differs from the
// last report (RELIABLE), and its States to every new client connection.
//
// Threading: one thread, the connection's.

#pragma once
#include "vrpn_BaseClass.h"
#include "vrpn_Connection.h"
#include "vrpn_Shared.h"

#define vrpn_BUTTON_MAX_BUTTONS (256)
// Filter modes of vrpn_Button_Filter, as VRPN's.
#define vrpn_BUTTON_MOMENTARY (10)
#define vrpn_BUTTON_TOGGLE_OFF (20)
#define vrpn_BUTTON_TOGGLE_ON (21)
#define vrpn_BUTTON_LIGHT_OFF (30)
#define vrpn_BUTTON_LIGHT_ON (31)
#define vrpn_ALL_ID (-99)

class vrpn_Button : public vrpn_BaseClass {
 public:
  vrpn_Button(const char* name, vrpn_Connection* c = NULL);
  virtual ~vrpn_Button();

  // Prints the button states to standard output, for debugging.
  void print();
  // Sends a Change message for each button (0..num_buttons-1) whose state
  // differs from lastbuttons, stamped `timestamp`, and updates lastbuttons.
  virtual void report_changes();
  vrpn_int32 number_of_buttons() const { return num_buttons; }

 protected:
  unsigned char buttons[vrpn_BUTTON_MAX_BUTTONS];      // current states (0 or 1); 0 at start
  unsigned char lastbuttons[vrpn_BUTTON_MAX_BUTTONS];  // states of the last report
  vrpn_int32 minrate[vrpn_BUTTON_MAX_BUTTONS];         // kept for VRPN compatibility; unused
  vrpn_int32 num_buttons;                              // 0..vrpn_BUTTON_MAX_BUTTONS; 0 at start
  struct timeval timestamp;
  vrpn_int32 change_message_id;  // "vrpn_Button Change"
  vrpn_int32 states_message_id;  // "vrpn_Button States"
  vrpn_int32 got_connection_m_id;

  virtual int register_types();
  // Sends the States message (RELIABLE): the states last reported.
  virtual void report_states();
  // Payload writers; they return the payload length.
  virtual vrpn_int32 encode_to(char* buf, vrpn_int32 button, vrpn_int32 state);
  virtual vrpn_int32 encode_states_to(char* buf);  // at most 4 + 4 * vrpn_BUTTON_MAX_BUTTONS bytes

  // num_buttons limited to 0..vrpn_BUTTON_MAX_BUTTONS.
  vrpn_int32 clamped_num_buttons() const;
  static int VRPN_CALLBACK handle_got_connection(void* userdata, vrpn_HANDLERPARAM p);
};

#include "vrpn_Button_Filter.h"
#include "vrpn_Button_Remote.h"
#include "vrpn_Button_Server.h"
