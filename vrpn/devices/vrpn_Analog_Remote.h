// vrpn_Analog_Remote: a client of an analog device.
//
// A Channel message is accepted only when its count is a whole number in
// 0..vrpn_CHANNEL_MAX and the payload holds exactly 8 * (count + 1) bytes;
// anything else is ignored (one message on standard error per remote), so
// a hostile count never overruns the 128-entry buffers.
//
// Threading: one thread; handlers run inside mainloop() (or, on a server
// connection in the same process, inside the device's send).
// The base header first: it includes this one at its end, after the base class.
// Hence an include guard placed after that include: no place for #pragma once
// works for both orders of inclusion (base first, or this header first).
#include "vrpn_Analog.h"
#ifndef VRPN_ANALOG_REMOTE_H
#define VRPN_ANALOG_REMOTE_H

struct vrpn_ANALOGCB {
  struct timeval msg_time;  // the report's own time stamp
  vrpn_int32 num_channel;
  vrpn_float64 channel[vrpn_CHANNEL_MAX];  // entries from num_channel on are 0
};
typedef void(VRPN_CALLBACK* vrpn_ANALOGCHANGEHANDLER)(void* userdata, const vrpn_ANALOGCB info);

class vrpn_Analog_Remote : public vrpn_Analog {
 public:
  // "WiiMote0@host[:port]" opens a client connection; with `c`, listens on
  // it. A leading '*' is stripped ("*WiiMote0" = "WiiMote0").
  vrpn_Analog_Remote(const char* name, vrpn_Connection* c = NULL);

  // The connection's mainloop(), then client_mainloop().
  virtual void mainloop();

  // Return 0, or -1 (NULL handler; unregister: no such entry).
  virtual int register_change_handler(void* userdata, vrpn_ANALOGCHANGEHANDLER handler);
  virtual int unregister_change_handler(void* userdata, vrpn_ANALOGCHANGEHANDLER handler);

 protected:
  vrpn_Callback_List<vrpn_ANALOGCB> d_callback_list;
  static int VRPN_CALLBACK handle_change_message(void* userdata, vrpn_HANDLERPARAM p);

 private:
  bool d_complained;
};

#endif  // VRPN_ANALOG_REMOTE_H
