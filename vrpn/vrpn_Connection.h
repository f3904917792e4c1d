// vrpn_Connection: one VRPN connection, server or client side, wire-compatible
// with VRPN 07.x over TCP and the UDP "lob" path (docs/vrpn-protocol.md
// describes the protocol and the limits this layer holds to).
//
// Threading: a connection and everything registered on it belong to one
// thread; handlers run on that thread, inside pack_message (local delivery)
// or inside mainloop (messages from peers and connection events). Nothing
// here is thread-safe.
//
// Handlers may pack messages and register senders/types from inside a
// callback, and may drop references with removeReference() — even the last
// one: the connection is then deleted when the mainloop or pack_message call
// that ran the handler returns. They must not `delete` it directly.
//
// The classes of service, wildcard ids, event names and handler types are
// vrpn/common/vrpn_ConnectionTypes.h's, shared with the implementation.

#pragma once
#include <memory>

#include "vrpn/common/vrpn_ConnectionTypes.h"
#include "vrpn/wire/vrpn_WireConstants.h"
#include "vrpn_Shared.h"

class vrpn_ConnectionImpl;

class vrpn_Connection {
 public:
  // Public: a program deletes its server connection itself (or drops its
  // last reference with removeReference()).
  virtual ~vrpn_Connection();

  // Accepts new peers, flushes queued messages, reads and dispatches
  // everything that has arrived, drops failed links, and (client) retries
  // connecting. NULL or {0,0} polls and never blocks; a positive timeout
  // waits at most that long for any of the connection's sockets to become
  // ready. The sockets stay in one descriptor set across calls, changed only
  // when links come and go or a link's wish to write changes. Returns 0, or
  // -1 when the connection is not doing okay.
  virtual int mainloop(const struct timeval* timeout = NULL);

  // False e.g. for a server that could not listen, or after a fatal error.
  virtual vrpn_bool doing_okay() const;
  // Server: at least one peer is connected. Client: the link is up.
  virtual vrpn_bool connected() const;

  // Same name -> same id. Returns -1 for a NULL, empty or over-long name
  // (more than 95 characters: its description must fit VRPN's 100-byte
  // limit) or when the table (2000) is full. A new name is described to
  // every connected peer at once.
  virtual vrpn_int32 register_sender(const char* name);
  virtual vrpn_int32 register_message_type(const char* name);

  // Ours: messages of `type` are reports that the local device `sender`
  // sends itself (its poses, channels, button states, pongs), never a
  // peer. A server connection drops, and counts, a peer's message with this
  // pair, so no client can speak as a device this process serves; its
  // requests (other types) still arrive. A client connection ignores it:
  // its devices are the server's remotes. Device classes call it from
  // register_types(), before any peer can connect. Returns 0, or -1 for
  // unknown ids.
  int register_device_report(vrpn_int32 sender, vrpn_int32 type);

  // type may be vrpn_ANY_TYPE; sender vrpn_ANY_SENDER matches every sender.
  // Returns 0, or -1 for a NULL handler or unknown type/sender id.
  // Handlers registered during dispatch take effect from the next message.
  virtual int register_handler(vrpn_int32 type, vrpn_MESSAGEHANDLER handler, void* userdata,
                               vrpn_int32 sender = vrpn_ANY_SENDER);
  // Removes the first registration with exactly these four values; -1 if none.
  virtual int unregister_handler(vrpn_int32 type, vrpn_MESSAGEHANDLER handler, void* userdata,
                                 vrpn_int32 sender = vrpn_ANY_SENDER);

  // Queues the message for every connected peer (TCP when RELIABLE or no UDP
  // channel, else UDP) and delivers it to local handlers DURING the call.
  // Returns 0, or -1 for unknown ids or an over-long payload; a peer whose
  // send buffer cannot take it is marked broken and dropped in mainloop.
  virtual int pack_message(vrpn_uint32 len, struct timeval time, vrpn_int32 type, vrpn_int32 sender, const char* buffer,
                           vrpn_uint32 class_of_service);
  // Writes what the kernel accepts now, without blocking. Returns 0.
  virtual int send_pending_reports();

  // Local names; NULL for unknown ids.
  virtual const char* sender_name(vrpn_int32 sender);
  virtual const char* message_type_name(vrpn_int32 type);

  // VRPN's reference counting. The factory functions return a connection
  // holding one reference for the caller; each device adds one. Dropping
  // the count to zero deletes the connection.
  void addReference();
  void removeReference();

 protected:
  explicit vrpn_Connection(std::unique_ptr<vrpn_ConnectionImpl> impl);

 private:
  vrpn_Connection(const vrpn_Connection&) = delete;
  vrpn_Connection& operator=(const vrpn_Connection&) = delete;

  friend class vrpn_ConnectionImpl;

  std::unique_ptr<vrpn_ConnectionImpl> d_impl;
  int d_references;
};

// Server on `cname`: ":3883" (all interfaces), ":0" (ephemeral port, for
// tests), "127.0.0.1:0" (one interface), "" or NULL (all interfaces, 3883).
// Opens a TCP listen socket and a UDP lob socket on the same port. Never
// returns NULL; check doing_okay(). Log file names are accepted and ignored
// (this layer does not write VRPN log files).
vrpn_Connection* vrpn_create_server_connection(const char* cname, const char* local_in_logfile_name = NULL,
                                               const char* local_out_logfile_name = NULL);
vrpn_Connection* vrpn_create_server_connection(unsigned short listen_port_no = vrpn_DEFAULT_LISTEN_PORT_NO,
                                               const char* local_in_logfile_name = NULL,
                                               const char* local_out_logfile_name = NULL, const char* NIC_NAME = NULL);

// Client for "Device@host[:port]" (UDP lob path) or "Device@tcp://host:port"
// (TCP only); also "x-vrpn://", "x-vrpn:", "tcp:" and a bare location
// without "Device@". Devices naming the same location share one connection
// (each call adds a reference) unless force_connection is true. Never
// blocks; the link comes up in later mainloop calls and is retried about
// every 2 s while down. Returns NULL only for a name without a host.
// Log file names and NIC_IPaddress are accepted and ignored.
vrpn_Connection* vrpn_get_connection_by_name(const char* cname, const char* local_in_logfile_name = NULL,
                                             const char* local_out_logfile_name = NULL,
                                             const char* remote_in_logfile_name = NULL,
                                             const char* remote_out_logfile_name = NULL,
                                             const char* NIC_IPaddress = NULL, bool force_connection = false);

// Ours: the port a server connection really listens on (TCP and UDP share
// it), e.g. after ":0". 0 for a client connection, NULL, or a server that
// could not listen.
unsigned short vrpn_server_listen_port(const vrpn_Connection* c);

// Ours: a descriptor that a caller can add to its own poll(2) set to sleep
// until the connection has work for mainloop(): it is readable while one of
// the connection's sockets is ready (input, a connect completing, or room
// to write while data is queued for a peer). It reflects the sockets as the
// last mainloop() left them: data packed afterwards is not waited for until
// the next mainloop() (which sends what it can at once). It lives as long as
// the connection; never read or close it. -1 for NULL or a connection that
// could not create its descriptor set.
int vrpn_connection_wait_descriptor(const vrpn_Connection* c);
