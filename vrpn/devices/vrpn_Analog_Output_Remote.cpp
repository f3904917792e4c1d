/*
 * Turns calls for new output values into request messages, and keeps a local channel count that
 * the device's report can replace. The constructor swaps the inherited got-connection handler for
 * one that reads the count report. From then on mainloop() drives the connection, and a report
 * that arrives there ends in handle_report_num_channels(). The two request methods only queue
 * messages; they leave o_channel alone and test against vrpn_CHANNEL_MAX, not o_num_channel.
 */
#include "vrpn_Analog_Output_Remote.h"

#include "base/Diagnostics.h"

vrpn_Analog_Output_Remote::vrpn_Analog_Output_Remote(const char* name, vrpn_Connection* c)
    : vrpn_Analog_Output(name, c) {
  o_num_channel = vrpn_CHANNEL_MAX;  // until the device says otherwise
  if (d_connection == NULL || report_num_channels_m_id < 0) return;
  // A remote has no channel count of its own to announce.
  unregister_autodeleted_handler(got_connection_m_id, handle_got_connection, this, vrpn_ANY_SENDER);
  // Filtering on d_sender_id keeps count reports of other devices on a shared connection away from
  // this object.
  register_autodeleted_handler(report_num_channels_m_id, handle_report_num_channels, this, d_sender_id);
}

vrpn_Analog_Output_Remote::~vrpn_Analog_Output_Remote() {}

void vrpn_Analog_Output_Remote::mainloop() {
  if (d_connection != NULL) {
    d_connection->mainloop();
    client_mainloop();
  }
}

bool vrpn_Analog_Output_Remote::request_change_channel_value(unsigned int chan, vrpn_float64 val,
                                                             vrpn_uint32 class_of_service) {
  // A negative number passed by a caller turns into a huge unsigned value, so the upper bound
  // alone rejects it.
  if (d_connection == NULL || request_m_id < 0 || chan >= vrpn_CHANNEL_MAX) return false;
  char buf[16];
  char* p = buf;
  vrpn_int32 room = sizeof(buf);
  vrpn_buffer(&p, &room, static_cast<vrpn_int32>(chan));
  // This zero fills bytes 4 to 7, so the value starts at offset 8.
  vrpn_buffer(&p, &room, static_cast<vrpn_int32>(0));
  vrpn_buffer(&p, &room, val);
  struct timeval now;
  vrpn_gettimeofday(&now, NULL);
  return d_connection->pack_message(sizeof(buf), now, request_m_id, d_sender_id, buf, class_of_service) == 0;
}

bool vrpn_Analog_Output_Remote::request_change_channels(int num, vrpn_float64* vals, vrpn_uint32 class_of_service) {
  if (d_connection == NULL || request_channels_m_id < 0 || num < 0 || num > vrpn_CHANNEL_MAX ||
      (num > 0 && vals == NULL)) {
    return false;
  }
  char buf[8 + 8 * vrpn_CHANNEL_MAX];
  char* p = buf;
  vrpn_int32 room = sizeof(buf);
  vrpn_buffer(&p, &room, static_cast<vrpn_int32>(num));
  vrpn_buffer(&p, &room, static_cast<vrpn_int32>(0));
  for (int i = 0; i < num; ++i) vrpn_buffer(&p, &room, vals[i]);
  struct timeval now;
  vrpn_gettimeofday(&now, NULL);
  // Only the filled part of buf goes out: three values make 8 + 24 = 32 bytes.
  return d_connection->pack_message(static_cast<vrpn_uint32>(8 + 8 * num), now, request_channels_m_id, d_sender_id, buf,
                                    class_of_service) == 0;
}

int VRPN_CALLBACK vrpn_Analog_Output_Remote::handle_report_num_channels(void* userdata, vrpn_HANDLERPARAM p) {
  vrpn_Analog_Output_Remote* me = static_cast<vrpn_Analog_Output_Remote*>(userdata);
  if (p.payload_len != 4) return 0;  // malformed; the remote keeps its count
  const char* b = p.buffer;
  vrpn_int32 n = -1;
  vrpn_unbuffer(&b, &n);
  if (n >= 0 && n <= vrpn_CHANNEL_MAX) {
    me->o_num_channel = n;
  } else {
    nodvane::writeDiagnosticLinef("vrpn_Analog_Output_Remote: ignoring a channel count of %d from %s", n,
                                  me->d_servicename != NULL ? me->d_servicename : "");
  }
  return 0;
}
