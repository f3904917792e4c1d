// vrpn_Analog_Output_Server: an analog-output device that stores what
// clients request in o_channel, as VRPN's convenience server.
//
// A Change_request for a channel outside 0..o_num_channel-1 is ignored with
// an error text message; a Change_Channels_request with more values than
// channels sets the first o_num_channel of them (and sends an error text);
// a negative count is ignored (error text). Requests with a wrong payload
// length are ignored (error text).
//
// Threading: one thread, the connection's.
// The base header first: it includes this one at its end, after the base class.
// Hence an include guard placed after that include: no place for #pragma once
// works for both orders of inclusion (base first, or this header first).
#include "vrpn_Analog_Output.h"
#ifndef VRPN_ANALOG_OUTPUT_SERVER_H
#define VRPN_ANALOG_OUTPUT_SERVER_H

class vrpn_Analog_Output_Server : public vrpn_Analog_Output {
 public:
  vrpn_Analog_Output_Server(const char* name, vrpn_Connection* c, vrpn_int32 numChannels = vrpn_CHANNEL_MAX);
  virtual ~vrpn_Analog_Output_Server();

  // server_mainloop(): answers pings.
  virtual void mainloop();

  // The vrpn_CHANNEL_MAX output values as clients set them.
  const vrpn_float64* o_channels() const { return o_channel; }
  // Limited to 0..vrpn_CHANNEL_MAX; returns the count now in force. Clients
  // connected later are told the new count.
  vrpn_int32 setNumChannels(vrpn_int32 sizeRequested);

 protected:
  static int VRPN_CALLBACK handle_request_message(void* userdata, vrpn_HANDLERPARAM p);
  static int VRPN_CALLBACK handle_request_channels_message(void* userdata, vrpn_HANDLERPARAM p);
};

#endif  // VRPN_ANALOG_OUTPUT_SERVER_H
