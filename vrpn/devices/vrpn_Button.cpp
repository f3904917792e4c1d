/*
 * Compares the current button states with those last reported and packs a Change message for each
 * difference. The lastbuttons array is the shared memory between the two message kinds:
 * report_changes() updates it, and report_states() sends it whole when a connection is made.
 * Message ids must exist before anything can be sent, so the senders return quietly without a
 * connection or id.
 */
#include "vrpn_Button.h"

#include <cstdio>
#include <cstring>

#include "base/Diagnostics.h"

vrpn_Button::vrpn_Button(const char* name, vrpn_Connection* c)
    : vrpn_BaseClass(name, c),
      num_buttons(0),
      timestamp{0, 0},
      change_message_id(-1),
      states_message_id(-1),
      got_connection_m_id(-1) {
  vrpn_BaseClass::init();
  std::memset(buttons, 0, sizeof(buttons));
  std::memset(lastbuttons, 0, sizeof(lastbuttons));
  for (int i = 0; i < vrpn_BUTTON_MAX_BUTTONS; ++i) minrate[i] = 0;
  // The id is still -1 if registration did not get that far, and then there is nothing to hook the
  // handler to.
  if (d_connection != NULL && got_connection_m_id >= 0) {
    register_autodeleted_handler(got_connection_m_id, handle_got_connection, this, vrpn_ANY_SENDER);
  }
}

vrpn_Button::~vrpn_Button() {}

// Needs a non-NULL d_connection. Reports are announced only once all three ids are valid.
int vrpn_Button::register_types() {
  change_message_id = d_connection->register_message_type("vrpn_Button Change");
  states_message_id = d_connection->register_message_type("vrpn_Button States");
  got_connection_m_id = d_connection->register_message_type(vrpn_got_connection);
  if (change_message_id < 0 || states_message_id < 0 || got_connection_m_id < 0) return -1;
  d_connection->register_device_report(d_sender_id, change_message_id);
  d_connection->register_device_report(d_sender_id, states_message_id);
  return 0;
}

// Subclasses write num_buttons directly, so loops over the 256-entry arrays use this limit
// instead: -3 gives 0 and 300 gives 256.
vrpn_int32 vrpn_Button::clamped_num_buttons() const {
  if (num_buttons < 0) return 0;
  return num_buttons > vrpn_BUTTON_MAX_BUTTONS ? vrpn_BUTTON_MAX_BUTTONS : num_buttons;
}

vrpn_int32 vrpn_Button::encode_to(char* buf, vrpn_int32 button, vrpn_int32 state) {
  char* p = buf;
  vrpn_int32 room = 8;
  vrpn_buffer(&p, &room, button);
  vrpn_buffer(&p, &room, state);
  return 8 - room;
}

vrpn_int32 vrpn_Button::encode_states_to(char* buf) {
  const vrpn_int32 n = clamped_num_buttons();
  char* p = buf;
  vrpn_int32 room = 4 + 4 * vrpn_BUTTON_MAX_BUTTONS;
  // With n = 2, room falls from 1028 to 1016 by the end, so the returned length is 12.
  vrpn_buffer(&p, &room, n);
  // The states last reported, so that a new client and the Change messages
  // it then receives tell one consistent story (filters included).
  for (vrpn_int32 i = 0; i < n; ++i) vrpn_buffer(&p, &room, static_cast<vrpn_int32>(lastbuttons[i]));
  return 4 + 4 * vrpn_BUTTON_MAX_BUTTONS - room;
}

void vrpn_Button::report_changes() {
  if (d_connection == NULL || change_message_id < 0) return;
  const vrpn_int32 n = clamped_num_buttons();
  for (vrpn_int32 i = 0; i < n; ++i) {
    if (buttons[i] == lastbuttons[i]) continue;
    char buf[8];
    vrpn_int32 len = encode_to(buf, i, buttons[i]);
    if (d_connection->pack_message(static_cast<vrpn_uint32>(len), timestamp, change_message_id, d_sender_id, buf,
                                   vrpn_CONNECTION_RELIABLE) != 0) {
      nodvane::writeDiagnosticLine("vrpn_Button: cannot write message: tossing");
    }
    // The state counts as reported even if packing failed, so a tossed Change is not sent again on
    // the next call.
    lastbuttons[i] = buttons[i];
  }
}

void vrpn_Button::report_states() {
  if (d_connection == NULL || states_message_id < 0) return;
  char buf[4 + 4 * vrpn_BUTTON_MAX_BUTTONS];
  vrpn_int32 len = encode_states_to(buf);
  if (d_connection->pack_message(static_cast<vrpn_uint32>(len), timestamp, states_message_id, d_sender_id, buf,
                                 vrpn_CONNECTION_RELIABLE) != 0) {
    nodvane::writeDiagnosticLine("vrpn_Button: cannot write states message: tossing");
  }
}

int VRPN_CALLBACK vrpn_Button::handle_got_connection(void* userdata, vrpn_HANDLERPARAM) {
  static_cast<vrpn_Button*>(userdata)->report_states();
  return 0;
}

void vrpn_Button::print() {
  std::printf("CurrButtons: ");
  // The highest button prints first: with four buttons, 0 and 2 pressed, the output is 0101.
  for (vrpn_int32 i = clamped_num_buttons() - 1; i >= 0; --i) std::printf("%c", buttons[i] ? '1' : '0');
  std::printf("\n");
}
