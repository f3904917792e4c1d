// vrpn_ConnectionImpl: the protocol logic behind one vrpn_Connection —
// local names and handlers, one vrpn_Endpoint per peer, the server's
// listener or the client's connector, and the connection events
// (got_first/got/dropped/dropped_last, delivered locally with sender
// "VRPN Control").
//
// A server keeps up to vrpn_MAX_ENDPOINTS peers; a client at most one.
// Single-threaded, like vrpn_Connection; mainloop() is not re-entrant (a
// nested call from inside a handler returns 0 at once).
//
// It never calls its vrpn_Connection: the public object (vrpn/) owns it,
// shares client connections by location and deletes itself when its last
// reference goes; this class only says when that may happen (deleteDue).

#pragma once
#include <memory>
#include <string>
#include <vector>

#include "vrpn/net/vrpn_CallBackLimiter.h"
#include "vrpn/net/vrpn_ClientConnector.h"
#include "vrpn/net/vrpn_Endpoint.h"
#include "vrpn/net/vrpn_HostAddresses.h"
#include "vrpn/net/vrpn_Poller.h"
#include "vrpn/net/vrpn_ServerListener.h"
#include "vrpn/net/vrpn_SummaryLine.h"
#include "vrpn/net/vrpn_TypeDispatcher.h"
#include "vrpn/wire/vrpn_ServiceName.h"

class vrpn_Connection;

// Lob connect-backs in progress at once (each costs a socket and a timer),
// shared out per address (vrpn_AdmissionPolicy::callBackRoom).
#define vrpn_MAX_PENDING_CALLBACKS 32

class vrpn_ConnectionImpl {
 public:
  // What vrpn_create_server_connection and vrpn_get_connection_by_name
  // wrap: a server (that may have failed: doingOkay()) and a client that
  // starts connecting in the next mainloop.
  static std::unique_ptr<vrpn_ConnectionImpl> createServer(const char* cname);
  static std::unique_ptr<vrpn_ConnectionImpl> createServer(const char* nic, unsigned short port);
  static std::unique_ptr<vrpn_ConnectionImpl> createClient(const vrpn_ServiceName& name);

  // The public object's side, defined with it in vrpn/vrpn_Connection.cpp
  // (this class is its friend; nothing in this layer calls them): the
  // implementation behind a connection, and a new connection around an
  // implementation, holding one reference for the caller.
  static vrpn_ConnectionImpl& of(const vrpn_Connection& c);
  static vrpn_Connection* wrap(std::unique_ptr<vrpn_ConnectionImpl> impl);

  ~vrpn_ConnectionImpl();

  int mainloop(const struct timeval* timeout);
  bool doingOkay() const { return d_okay; }
  bool connected() const { return d_connectedCount > 0; }
  vrpn_int32 registerSender(const char* name);
  vrpn_int32 registerType(const char* name);
  // vrpn_Connection::register_device_report: marked on a server, ignored
  // on a client (whose devices are remotes of the server's). 0, or -1 for
  // ids out of range.
  int registerDeviceReport(vrpn_int32 sender, vrpn_int32 type);
  int packMessage(vrpn_uint32 len, struct timeval time, vrpn_int32 type, vrpn_int32 sender, const char* buffer,
                  vrpn_uint32 class_of_service);
  int sendPendingReports();
  vrpn_TypeDispatcher& dispatcher() { return d_dispatcher; }
  unsigned short listenPort() const { return d_listener.isOpen() ? d_listener.port() : 0; }
  // The persistent descriptor set's own descriptor (vrpn_connection_wait_descriptor).
  int waitDescriptor() const { return d_poller.descriptor(); }
  // For tests of this layer: the set.
  const vrpn_Poller& poller() const { return d_poller; }

  // Called when the last reference goes: true when a mainloop or
  // pack_message of this connection is running, after which the connection
  // is to be deleted (deleteDue); false when the caller may delete it now.
  bool deleteWhenIdle();
  // The last reference went while a call was running.
  bool deletePending() const { return d_deletePending; }
  // ... and the outermost mainloop or packMessage call has now returned:
  // the connection's owner deletes it before returning to its caller.
  bool deleteDue() const { return d_deletePending && d_busy == 0; }

  // For tests of this layer: the live endpoints, and the peers' messages
  // dropped because they spoke as a local device.
  const std::vector<std::unique_ptr<vrpn_Endpoint>>& endpoints() const { return d_endpoints; }
  std::size_t forgedReports() const { return d_forgedReports.total(); }

 private:
  vrpn_ConnectionImpl();
  // Puts the sockets in the descriptor set: a caller may wait on it before
  // the first mainloop.
  static std::unique_ptr<vrpn_ConnectionImpl> ready(std::unique_ptr<vrpn_ConnectionImpl> impl);
  void openServer(const std::string& host, unsigned short port);
  void addEndpoint(vrpn_Socket socket, uint32_t address, uint16_t port, bool connecting, bool tcpOnly,
                   vrpn_Endpoint::Clock::time_point now);
  void endpointConnected(vrpn_Endpoint& ep);
  // Server: endpoints for new TCP clients and lob call-backs, as room and
  // the limits allow.
  void admit(std::vector<vrpn_ServerListener::Accepted>& accepted,
             const std::vector<vrpn_ServerListener::CallBack>& callbacks, vrpn_Endpoint::Clock::time_point now);
  // A call back may be made now (the pending ones shared out per address:
  // this may give one up for it).
  bool mayCallBack(const vrpn_ServerListener::CallBack& cb, vrpn_Endpoint::Clock::time_point now);
  // Brings the descriptor set up to date with every socket's wants.
  void watchAll();
  void removeBroken();
  void deliverEvent(vrpn_int32 type);
  bool isServer() const { return !d_connector; }

  vrpn_Poller d_poller;
  vrpn_TypeDispatcher d_dispatcher;
  bool d_okay;
  bool d_inMainloop;
  int d_busy;  // mainloop / pack_message calls running (they may nest)
  bool d_deletePending;
  int d_connectedCount;
  vrpn_ServerListener d_listener;
  std::unique_ptr<vrpn_ClientConnector> d_connector;
  std::vector<std::unique_ptr<vrpn_Endpoint>> d_endpoints;
  bool d_reportedTrouble;
  // Server: call-backs made, refused and dropped; peers that speak as a
  // local device.
  vrpn_CallBackLimiter d_callBackLimiter;
  vrpn_HostAddresses d_hostAddresses;
  vrpn_SummaryLine d_droppedCallBacks;
  vrpn_SummaryLine d_forgedReports;
  vrpn_SummaryLine d_droppedLinks;  // "dropped connection from ...", one line a second at most
  vrpn_int32 d_gotFirst, d_got, d_dropped, d_droppedLast, d_control;
};
