/*
 * Mirrors a remote device's buttons from its messages. mainloop() runs the connection, which
 * delivers messages to the two static handlers; these check the payload, update the inherited
 * state and then call the user's callbacks. Both handlers share d_complained, so a malformed
 * message of one kind also silences the diagnostic for the other.
 */
#include "vrpn_Button_Remote.h"

#include "base/Diagnostics.h"

vrpn_Button_Remote::vrpn_Button_Remote(const char* name, vrpn_Connection* c)
    : vrpn_Button(name, c), d_complained(false) {
  if (d_connection == NULL || change_message_id < 0) return;
  // A remote has no states of its own to announce.
  unregister_autodeleted_handler(got_connection_m_id, handle_got_connection, this, vrpn_ANY_SENDER);
  // Filtering by d_sender_id keeps out messages of other devices that use the same connection and
  // message types.
  register_autodeleted_handler(change_message_id, handle_change_message, this, d_sender_id);
  register_autodeleted_handler(states_message_id, handle_states_message, this, d_sender_id);
}

vrpn_Button_Remote::~vrpn_Button_Remote() {}

void vrpn_Button_Remote::mainloop() {
  if (d_connection != NULL) {
    d_connection->mainloop();
    client_mainloop();
  }
}

int vrpn_Button_Remote::register_change_handler(void* userdata, vrpn_BUTTONCHANGEHANDLER handler) {
  return d_callback_list.register_handler(userdata, handler);
}
int vrpn_Button_Remote::unregister_change_handler(void* userdata, vrpn_BUTTONCHANGEHANDLER handler) {
  return d_callback_list.unregister_handler(userdata, handler);
}
int vrpn_Button_Remote::register_states_handler(void* userdata, vrpn_BUTTONSTATESHANDLER handler) {
  return d_states_callback_list.register_handler(userdata, handler);
}
int vrpn_Button_Remote::unregister_states_handler(void* userdata, vrpn_BUTTONSTATESHANDLER handler) {
  return d_states_callback_list.unregister_handler(userdata, handler);
}

int VRPN_CALLBACK vrpn_Button_Remote::handle_change_message(void* userdata, vrpn_HANDLERPARAM p) {
  vrpn_Button_Remote* me = static_cast<vrpn_Button_Remote*>(userdata);
  vrpn_BUTTONCB info;
  // The -1 stays in place when the length is wrong, so the check below never reads an unset
  // number.
  info.button = -1;
  info.state = 0;
  if (p.payload_len == 8) {
    const char* b = p.buffer;
    vrpn_unbuffer(&b, &info.button);
    vrpn_unbuffer(&b, &info.state);
  }
  if (p.payload_len != 8 || info.button < 0) {
    if (!me->d_complained) {
      me->d_complained = true;
      nodvane::writeDiagnosticLinef("vrpn_Button_Remote: ignoring a malformed Change message (%d bytes)",
                                    p.payload_len);
    }
    return 0;
  }
  info.msg_time = p.msg_time;
  // A number of 256 or more is not stored, but the callbacks still receive it, along with the
  // state exactly as sent.
  if (info.button < vrpn_BUTTON_MAX_BUTTONS) {
    me->buttons[info.button] = info.state != 0 ? 1 : 0;
    // The count grows with the highest button seen: a first Change for button 5 makes num_buttons
    // 6.
    if (info.button >= me->num_buttons) me->num_buttons = info.button + 1;
  }
  me->timestamp = p.msg_time;
  me->d_callback_list.call_handlers(info);
  return 0;
}

int VRPN_CALLBACK vrpn_Button_Remote::handle_states_message(void* userdata, vrpn_HANDLERPARAM p) {
  vrpn_Button_Remote* me = static_cast<vrpn_Button_Remote*>(userdata);
  vrpn_int32 n = -1;
  if (p.payload_len >= 4) {
    const char* b = p.buffer;
    vrpn_unbuffer(&b, &n);
  }
  // The range of n is tested before 4 + 4 * n is computed, so the product cannot overflow. For n =
  // 3 the payload must be 16 bytes.
  if (n < 0 || n > vrpn_BUTTON_MAX_BUTTONS || p.payload_len != 4 + 4 * n) {
    if (!me->d_complained) {
      me->d_complained = true;
      nodvane::writeDiagnosticLinef("vrpn_Button_Remote: ignoring a malformed States message (%d bytes)",
                                    p.payload_len);
    }
    return 0;
  }
  vrpn_BUTTONSTATESCB info;
  info.msg_time = p.msg_time;
  info.num_buttons = n;
  const char* b = p.buffer + 4;
  for (vrpn_int32 i = 0; i < vrpn_BUTTON_MAX_BUTTONS; ++i) info.states[i] = 0;
  for (vrpn_int32 i = 0; i < n; ++i) {
    vrpn_unbuffer(&b, &info.states[i]);
    me->buttons[i] = info.states[i] != 0 ? 1 : 0;
  }
  // Unlike a Change, a States message sets the count outright and can lower it.
  me->num_buttons = n;
  me->timestamp = p.msg_time;
  me->d_states_callback_list.call_handlers(info);
  return 0;
}
