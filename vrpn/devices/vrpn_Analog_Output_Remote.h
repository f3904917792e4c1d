// vrpn_Analog_Output_Remote: a client that asks an analog-output device to
// set its channels. It assumes vrpn_CHANNEL_MAX channels until the device's
// Num_Channels_report arrives (accepted for 0..vrpn_CHANNEL_MAX only).
//
// Threading: one thread; the report is read inside mainloop().
// The base header first: it includes this one at its end, after the base class.
// Hence an include guard placed after that include: no place for #pragma once
// works for both orders of inclusion (base first, or this header first).
#include "vrpn_Analog_Output.h"
#ifndef VRPN_ANALOG_OUTPUT_REMOTE_H
#define VRPN_ANALOG_OUTPUT_REMOTE_H

class vrpn_Analog_Output_Remote : public vrpn_Analog_Output {
 public:
  vrpn_Analog_Output_Remote(const char* name, vrpn_Connection* c = NULL);
  virtual ~vrpn_Analog_Output_Remote();

  // The connection's mainloop(), then client_mainloop().
  virtual void mainloop();

  // Queue a request (RELIABLE by default). False when there is no
  // connection, `chan` or `num` is outside 0..vrpn_CHANNEL_MAX (exclusive
  // for a channel), or the connection refused the message. Like VRPN's, the
  // remote does not limit requests to the reported count.
  virtual bool request_change_channel_value(unsigned int chan, vrpn_float64 val,
                                            vrpn_uint32 class_of_service = vrpn_CONNECTION_RELIABLE);
  virtual bool request_change_channels(int num, vrpn_float64* vals,
                                       vrpn_uint32 class_of_service = vrpn_CONNECTION_RELIABLE);

 protected:
  static int VRPN_CALLBACK handle_report_num_channels(void* userdata, vrpn_HANDLERPARAM p);
};

#endif  // VRPN_ANALOG_OUTPUT_REMOTE_H
