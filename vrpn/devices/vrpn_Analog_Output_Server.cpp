/*
 * Keeps an array of output values that clients change by message. The constructor sets the channel
 * count and then registers one handler for single-channel requests and one for whole-array
 * requests, both limited to this device's sender id. Each handler decodes into locals first,
 * checks the result against o_num_channel, and only then writes o_channel and o_timestamp. A bad
 * request is answered with an error text and the handler still returns 0.
 */
#include "vrpn_Analog_Output_Server.h"

#include <cstdio>

vrpn_Analog_Output_Server::vrpn_Analog_Output_Server(const char* name, vrpn_Connection* c, vrpn_int32 numChannels)
    : vrpn_Analog_Output(name, c) {
  setNumChannels(numChannels);
  if (d_connection == NULL || request_m_id < 0) return;
  register_autodeleted_handler(request_m_id, handle_request_message, this, d_sender_id);
  register_autodeleted_handler(request_channels_m_id, handle_request_channels_message, this, d_sender_id);
}

vrpn_Analog_Output_Server::~vrpn_Analog_Output_Server() {}

void vrpn_Analog_Output_Server::mainloop() { server_mainloop(); }

// Changes the count only: values already stored above a lowered count stay in o_channel, and
// nothing is sent from here.
vrpn_int32 vrpn_Analog_Output_Server::setNumChannels(vrpn_int32 sizeRequested) {
  if (sizeRequested < 0) sizeRequested = 0;
  if (sizeRequested > vrpn_CHANNEL_MAX) sizeRequested = vrpn_CHANNEL_MAX;
  o_num_channel = sizeRequested;
  return o_num_channel;
}

int VRPN_CALLBACK vrpn_Analog_Output_Server::handle_request_message(void* userdata, vrpn_HANDLERPARAM p) {
  vrpn_Analog_Output_Server* me = static_cast<vrpn_Analog_Output_Server*>(userdata);
  vrpn_int32 chan = 0;
  vrpn_float64 value = 0.0;
  char text[160];
  if (!decode_change_request(p, &chan, &value)) {
    std::snprintf(text, sizeof(text), "Error: (handle_request_message): request of %d bytes (expected 16); ignored",
                  p.payload_len);
    me->send_text_message(text, p.msg_time, vrpn_TEXT_ERROR);
    return 0;
  }
  // o_num_channel never exceeds vrpn_CHANNEL_MAX, so this test also keeps the array index in
  // bounds.
  if (chan < 0 || chan >= me->o_num_channel) {
    std::snprintf(text, sizeof(text), "Error: (handle_request_message): channel %d is not active. Squelching.", chan);
    me->send_text_message(text, p.msg_time, vrpn_TEXT_ERROR);
    return 0;
  }
  me->o_channel[chan] = value;
  me->o_timestamp = p.msg_time;
  return 0;
}

int VRPN_CALLBACK vrpn_Analog_Output_Server::handle_request_channels_message(void* userdata, vrpn_HANDLERPARAM p) {
  vrpn_Analog_Output_Server* me = static_cast<vrpn_Analog_Output_Server*>(userdata);
  vrpn_int32 num = 0;
  vrpn_float64 values[vrpn_CHANNEL_MAX];
  char text[160];
  if (!decode_channels_request(p, &num, values)) {
    // The decoder fills num even when it fails, so a negative count can be named here. A payload
    // too short to hold the header takes the other branch.
    if (p.payload_len >= 8 && num < 0) {
      std::snprintf(text, sizeof(text), "Error: (handle_request_channels_message): invalid channel count %d", num);
    } else {
      std::snprintf(text, sizeof(text),
                    "Error: (handle_request_channels_message): request of %d bytes does not match its count; "
                    "ignored",
                    p.payload_len);
    }
    me->send_text_message(text, p.msg_time, vrpn_TEXT_ERROR);
    return 0;
  }
  if (num > me->o_num_channel) {
    std::snprintf(text, sizeof(text),
                  "Error: (handle_request_channels_message): channels above %d not active; bad request up to "
                  "channel %d. Squelching.",
                  me->o_num_channel, num);
    me->send_text_message(text, p.msg_time, vrpn_TEXT_ERROR);
    // With 4 active channels, a request for 10 sends the error text and then stores values 0 to 3.
    num = me->o_num_channel;
  }
  for (vrpn_int32 i = 0; i < num; ++i) me->o_channel[i] = values[i];
  me->o_timestamp = p.msg_time;
  return 0;
}
