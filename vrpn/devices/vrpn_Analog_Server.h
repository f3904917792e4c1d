// vrpn_Analog_Server: an analog device whose channels the program sets, as
// VRPN's convenience server.
//
// Threading: one thread, the connection's.
// The base header first: it includes this one at its end, after the base class.
// Hence an include guard placed after that include: no place for #pragma once
// works for both orders of inclusion (base first, or this header first).
#include "vrpn_Analog.h"
#ifndef VRPN_ANALOG_SERVER_H
#define VRPN_ANALOG_SERVER_H

class vrpn_Analog_Server : public vrpn_Analog {
 public:
  vrpn_Analog_Server(const char* name, vrpn_Connection* c, vrpn_int32 numChannels = vrpn_CHANNEL_MAX);

  // server_mainloop(): answers pings. Reports go out at the connection's
  // next mainloop.
  virtual void mainloop();

  // The vrpn_CHANNEL_MAX channel values, to write before report().
  vrpn_float64* channels() { return channel; }
  vrpn_int32 numChannels() const { return num_channel; }
  // Sets the channel count, limited to 0..vrpn_CHANNEL_MAX; returns the
  // count now in force.
  vrpn_int32 setNumChannels(vrpn_int32 sizeRequested);

  virtual void report_changes(vrpn_uint32 class_of_service = vrpn_CONNECTION_LOW_LATENCY,
                              const struct timeval time = vrpn_ANALOG_NOW);
  virtual void report(vrpn_uint32 class_of_service = vrpn_CONNECTION_LOW_LATENCY,
                      const struct timeval time = vrpn_ANALOG_NOW);
};

#endif  // VRPN_ANALOG_SERVER_H
