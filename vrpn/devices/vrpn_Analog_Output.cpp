/*
 * Gives an analog output device its message types, its channel count report and the decoders for
 * change requests. Each new connection triggers a count report, so a client learns how many
 * channels there are. The decoders only check and unpack a payload; they leave o_channel alone,
 * and applying the values is up to the caller.
 */
#include "vrpn_Analog_Output.h"

#include <cstdio>
#include <cstring>

#include "base/Diagnostics.h"

vrpn_Analog_Output::vrpn_Analog_Output(const char* name, vrpn_Connection* c)
    : vrpn_BaseClass(name, c),
      o_num_channel(0),
      o_timestamp{0, 0},
      request_m_id(-1),
      request_channels_m_id(-1),
      report_num_channels_m_id(-1),
      got_connection_m_id(-1),
      o_status(0) {
  vrpn_BaseClass::init();
  std::memset(o_channel, 0, sizeof(o_channel));
  // init() has to come first, because it leads to register_types(), which fills in the id tested
  // here. Without a connection there is nothing to register with.
  if (d_connection != NULL && got_connection_m_id >= 0) {
    register_autodeleted_handler(got_connection_m_id, handle_got_connection, this, vrpn_ANY_SENDER);
  }
}

int vrpn_Analog_Output::register_types() {
  request_m_id = d_connection->register_message_type("vrpn_Analog_Output Change_request");
  request_channels_m_id = d_connection->register_message_type("vrpn_Analog_Output Change_Channels_request");
  report_num_channels_m_id = d_connection->register_message_type("vrpn_Analog_Output Num_Channels_report");
  got_connection_m_id = d_connection->register_message_type(vrpn_got_connection);
  if (request_m_id < 0 || request_channels_m_id < 0 || report_num_channels_m_id < 0 || got_connection_m_id < 0) {
    return -1;
  }
  // The two requests come from clients; the count is the device's own.
  d_connection->register_device_report(d_sender_id, report_num_channels_m_id);
  return 0;
}

vrpn_int32 vrpn_Analog_Output::encode_num_channels_to(char* buf, vrpn_int32 num) {
  char* p = buf;
  vrpn_int32 room = 4;
  vrpn_buffer(&p, &room, num);
  return 4 - room;
}

bool vrpn_Analog_Output::report_num_channels(vrpn_uint32 class_of_service) {
  if (d_connection == NULL || report_num_channels_m_id < 0) return false;
  // Only the count sent is limited to 0..vrpn_CHANNEL_MAX; o_num_channel itself stays as it is.
  vrpn_int32 n = o_num_channel;
  if (n < 0) n = 0;
  if (n > vrpn_CHANNEL_MAX) n = vrpn_CHANNEL_MAX;
  char buf[4];
  vrpn_int32 len = encode_num_channels_to(buf, n);
  struct timeval now;
  vrpn_gettimeofday(&now, NULL);
  if (d_connection->pack_message(static_cast<vrpn_uint32>(len), now, report_num_channels_m_id, d_sender_id, buf,
                                 class_of_service) != 0) {
    nodvane::writeDiagnosticLine("vrpn_Analog_Output: cannot write Num_Channels_report: tossing");
    return false;
  }
  return true;
}

int VRPN_CALLBACK vrpn_Analog_Output::handle_got_connection(void* userdata, vrpn_HANDLERPARAM) {
  // userdata is the device pointer given at registration in the constructor, so it is not null.
  static_cast<vrpn_Analog_Output*>(userdata)->report_num_channels(vrpn_CONNECTION_RELIABLE);
  return 0;
}

bool vrpn_Analog_Output::decode_change_request(const vrpn_HANDLERPARAM& p, vrpn_int32* chan, vrpn_float64* value) {
  // The payload is exactly a 4-byte channel number, 4 bytes of padding and an 8-byte value. The
  // channel number is passed on as received, so its range is for the caller to check.
  if (p.payload_len != 16 || p.buffer == NULL || chan == NULL || value == NULL) return false;
  const char* b = p.buffer;
  vrpn_int32 c = 0, pad = 0;
  vrpn_float64 v = 0.0;
  vrpn_unbuffer(&b, &c);
  vrpn_unbuffer(&b, &pad);
  vrpn_unbuffer(&b, &v);
  *chan = c;
  *value = v;
  return true;
}

bool vrpn_Analog_Output::decode_channels_request(const vrpn_HANDLERPARAM& p, vrpn_int32* num,
                                                 vrpn_float64 values[vrpn_CHANNEL_MAX]) {
  if (p.payload_len < 8 || p.buffer == NULL || num == NULL || values == NULL) return false;
  const char* b = p.buffer;
  vrpn_int32 n = 0, pad = 0;
  vrpn_unbuffer(&b, &n);
  vrpn_unbuffer(&b, &pad);
  *num = n;
  // num already holds the received count at this point, even when the request is then refused;
  // values is still untouched.
  if (n < 0 || n > vrpn_CHANNEL_MAX) return false;
  // The range check above must come first, as it keeps this product from overflowing. A count of 3
  // needs exactly 8 + 24 = 32 bytes; shorter and longer payloads are both refused.
  if (p.payload_len != 8 + 8 * n) return false;
  // Entries from n upwards keep whatever the caller had in them.
  for (vrpn_int32 i = 0; i < n; ++i) vrpn_unbuffer(&b, &values[i]);
  return true;
}

void vrpn_Analog_Output::o_print() {
  std::printf("Analog_Output Report: ");
  for (vrpn_int32 i = 0; i < o_num_channel && i < vrpn_CHANNEL_MAX; ++i) std::printf("%f\t", o_channel[i]);
  std::printf("\n");
}
