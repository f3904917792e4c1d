/*
 * Receives channel reports, checks them, stores the newest one in the object and passes a copy to
 * the registered callbacks. The constructor hooks handle_change_message() to this device's sender
 * id, and mainloop() runs the connection that delivers to it.
 */
#include "vrpn_Analog_Remote.h"

#include <cmath>
#include <cstring>

#include "base/Diagnostics.h"

vrpn_Analog_Remote::vrpn_Analog_Remote(const char* name, vrpn_Connection* c)
    : vrpn_Analog(name, c), d_complained(false) {
  if (d_connection == NULL || channel_m_id < 0) return;
  register_autodeleted_handler(channel_m_id, handle_change_message, this, d_sender_id);
}

void vrpn_Analog_Remote::mainloop() {
  if (d_connection != NULL) {
    d_connection->mainloop();
    client_mainloop();
  }
}

int vrpn_Analog_Remote::register_change_handler(void* userdata, vrpn_ANALOGCHANGEHANDLER handler) {
  return d_callback_list.register_handler(userdata, handler);
}

int vrpn_Analog_Remote::unregister_change_handler(void* userdata, vrpn_ANALOGCHANGEHANDLER handler) {
  return d_callback_list.unregister_handler(userdata, handler);
}

int VRPN_CALLBACK vrpn_Analog_Remote::handle_change_message(void* userdata, vrpn_HANDLERPARAM p) {
  vrpn_Analog_Remote* me = static_cast<vrpn_Analog_Remote*>(userdata);
  // The start value of -1 makes a payload shorter than 8 bytes fail the range test below.
  vrpn_float64 count = -1.0;
  if (p.payload_len >= 8) {
    const char* b = p.buffer;
    vrpn_unbuffer(&b, &count);
  }
  // The count travels as a double: it must be a whole number in range and
  // match the payload exactly before anything is copied.
  const bool whole = std::isfinite(count) && count >= 0.0 && count <= vrpn_CHANNEL_MAX && count == std::floor(count);
  // The cast runs only when whole is true, so a NaN or huge count is never converted to an
  // integer. A count of 2 needs 8 * 3 = 24 bytes.
  if (!whole || p.payload_len != 8 * (static_cast<vrpn_int32>(count) + 1)) {
    if (!me->d_complained) {
      me->d_complained = true;
      nodvane::writeDiagnosticLinef(
          "vrpn_Analog_Remote: ignoring a malformed Channel message from %s (%d bytes); further ones "
          "are ignored silently",
          me->d_servicename != NULL ? me->d_servicename : "", p.payload_len);
    }
    return 0;
  }
  const vrpn_int32 n = static_cast<vrpn_int32>(count);
  vrpn_ANALOGCB info;
  info.msg_time = p.msg_time;
  info.num_channel = n;
  const char* b = p.buffer + 8;
  for (vrpn_int32 i = 0; i < n; ++i) vrpn_unbuffer(&b, &info.channel[i]);
  // Clearing the tail also wipes old values from me->channel in the copy below when a report has
  // fewer channels than the last.
  for (vrpn_int32 i = n; i < vrpn_CHANNEL_MAX; ++i) info.channel[i] = 0.0;
  // The object is updated before the callbacks run, so a handler that reads it sees the same
  // report it was given.
  me->num_channel = n;
  std::memcpy(me->channel, info.channel, sizeof(info.channel));
  me->timestamp = p.msg_time;
  me->d_callback_list.call_handlers(info);
  return 0;
}
