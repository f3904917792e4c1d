// vrpn_BaseClass: the base of every VRPN device, server or remote.
//
// Construction: with a connection `c`, the device uses it and adds a
// reference. Without one, a name of the form "Device@location" opens (or
// shares) a client connection with vrpn_get_connection_by_name. A leading
// '*' is stripped from the name, so "*WiiMote0" names the device
// "WiiMote0". The first vrpn_BaseClass constructed for an object decides
// its connection and name; later ones (an object that is several device
// kinds) share them.
//
// A derived class's constructor calls vrpn_BaseClass::init(), which
// registers the sender, the class's message types and the text, ping and
// pong types, in that order.
//
// Threading: one thread, the connection's.

#pragma once
#include "vrpn_BaseClassUnique.h"
#include "vrpn_Callback_List.h"
#include "vrpn_Connection.h"
#include "vrpn_Shared.h"

class vrpn_BaseClass : public virtual vrpn_BaseClassUnique {
 public:
  vrpn_BaseClass(const char* name, vrpn_Connection* c = NULL);
  virtual ~vrpn_BaseClass();

  // Server devices: device work and server_mainloop(). Remote devices: the
  // connection's mainloop(), then client_mainloop(); callbacks run inside.
  virtual void mainloop() = 0;

 protected:
  // Returns 0, or -1 when there is no connection or a registration failed
  // (the reason is on standard error).
  virtual int init();
  virtual int register_senders();
  virtual int register_types() = 0;
};
