// vrpn_ConnectionImpl: the protocol logic behind one vrpn_Connection —
// local names and handlers, the endpoints (one per peer), the server's
// listener or the client's connector, and the connection events.
// Single-threaded, like vrpn_Connection.
#ifndef VRPN_CONNECTIONIMPL_H
#define VRPN_CONNECTIONIMPL_H

#include <memory>
#include <string>
#include <vector>

#include "vrpn_Connection.h"
#include "vrpn_TypeDispatcher.h"

class vrpn_ConnectionImpl {
 public:
  // Factories behind vrpn_create_server_connection / vrpn_get_connection_by_name.
  static vrpn_Connection* createServer(const char* cname);
  static vrpn_Connection* createServer(const char* nic, unsigned short port);
  static vrpn_Connection* getClient(const char* cname, bool force);
  static vrpn_ConnectionImpl& of(const vrpn_Connection& c) { return *c.d_impl; }

  ~vrpn_ConnectionImpl();

  int mainloop(const struct timeval* timeout);
  bool doingOkay() const { return d_okay; }
  bool connected() const;
  vrpn_int32 registerSender(const char* name);
  vrpn_int32 registerType(const char* name);
  int packMessage(vrpn_uint32 len, struct timeval time, vrpn_int32 type, vrpn_int32 sender, const char* buffer,
                  vrpn_uint32 class_of_service);
  int sendPendingReports();
  vrpn_TypeDispatcher& dispatcher() { return d_dispatcher; }
  unsigned short listenPort() const { return d_listenPort; }

 private:
  vrpn_ConnectionImpl();
  static vrpn_Connection* wrap(std::unique_ptr<vrpn_ConnectionImpl> impl);

  vrpn_TypeDispatcher d_dispatcher;
  bool d_okay;
  unsigned short d_listenPort;
};

#endif  // VRPN_CONNECTIONIMPL_H
