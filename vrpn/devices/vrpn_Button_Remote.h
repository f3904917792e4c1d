// vrpn_Button_Remote: a client of a button device. Change messages must be
// exactly 8 bytes with a button number >= 0; States messages 4 + 4n bytes
// with 0 <= n <= vrpn_BUTTON_MAX_BUTTONS. Others are ignored (one message
// on standard error per remote).
//
// Threading: one thread; handlers run inside mainloop().
// The base header first: it includes this one at its end, after the base class.
// Hence an include guard placed after that include: no place for #pragma once
// works for both orders of inclusion (base first, or this header first).
#include "vrpn_Button.h"
#ifndef VRPN_BUTTON_REMOTE_H
#define VRPN_BUTTON_REMOTE_H

struct vrpn_BUTTONCB {
  struct timeval msg_time;
  vrpn_int32 button;
  vrpn_int32 state;  // 0 released, 1 pressed
};
typedef void(VRPN_CALLBACK* vrpn_BUTTONCHANGEHANDLER)(void* userdata, const vrpn_BUTTONCB info);

struct vrpn_BUTTONSTATESCB {
  struct timeval msg_time;
  vrpn_int32 num_buttons;
  vrpn_int32 states[vrpn_BUTTON_MAX_BUTTONS];  // entries from num_buttons on are 0
};
typedef void(VRPN_CALLBACK* vrpn_BUTTONSTATESHANDLER)(void* userdata, const vrpn_BUTTONSTATESCB info);

class vrpn_Button_Remote : public vrpn_Button {
 public:
  vrpn_Button_Remote(const char* name, vrpn_Connection* c = NULL);
  virtual ~vrpn_Button_Remote();

  // The connection's mainloop(), then client_mainloop().
  virtual void mainloop();

  // Return 0, or -1 (NULL handler; unregister: no such entry).
  virtual int register_change_handler(void* userdata, vrpn_BUTTONCHANGEHANDLER handler);
  virtual int unregister_change_handler(void* userdata, vrpn_BUTTONCHANGEHANDLER handler);
  virtual int register_states_handler(void* userdata, vrpn_BUTTONSTATESHANDLER handler);
  virtual int unregister_states_handler(void* userdata, vrpn_BUTTONSTATESHANDLER handler);

 protected:
  vrpn_Callback_List<vrpn_BUTTONCB> d_callback_list;
  vrpn_Callback_List<vrpn_BUTTONSTATESCB> d_states_callback_list;
  static int VRPN_CALLBACK handle_change_message(void* userdata, vrpn_HANDLERPARAM p);
  static int VRPN_CALLBACK handle_states_message(void* userdata, vrpn_HANDLERPARAM p);

 private:
  bool d_complained;
};

#endif  // VRPN_BUTTON_REMOTE_H
