// What a connection's users and its implementation share, with VRPN's names:
// the classes of service, the wildcard ids, the connection events' names and
// the handler types. Declared here, below the public API, because the network
// layer dispatches to the handlers and delivers the events;
// vrpn_Connection.h offers all of it to users.
#pragma once

#include <sys/time.h>

#include "vrpn/wire/vrpn_Types.h"

#ifndef VRPN_CALLBACK
#define VRPN_CALLBACK
#endif

// Message classes of service. Only RELIABLE changes anything: without it a
// message travels over UDP when the peer announced a UDP port.
#define vrpn_CONNECTION_RELIABLE (1 << 0)
#define vrpn_CONNECTION_FIXED_LATENCY (1 << 1)
#define vrpn_CONNECTION_LOW_LATENCY (1 << 2)
#define vrpn_CONNECTION_FIXED_THROUGHPUT (1 << 3)
#define vrpn_CONNECTION_HIGH_THROUGHPUT (1 << 4)

#define vrpn_ANY_SENDER (-1)
#define vrpn_ANY_TYPE (-1)

// Endpoints (remote peers) one server serves at once.
#define vrpn_MAX_ENDPOINTS 256

extern const char* vrpn_CONTROL;                  // "VRPN Control"
extern const char* vrpn_got_first_connection;     // "VRPN_Connection_Got_First_Connection"
extern const char* vrpn_got_connection;           // "VRPN_Connection_Got_Connection"
extern const char* vrpn_dropped_connection;       // "VRPN_Connection_Dropped_Connection"
extern const char* vrpn_dropped_last_connection;  // "VRPN_Connection_Dropped_Last_Connection"

// What a handler receives. `buffer` points to payload_len bytes owned by the
// connection, valid only during the call. type and sender are local ids.
struct vrpn_HANDLERPARAM {
  vrpn_int32 type;
  vrpn_int32 sender;
  struct timeval msg_time;
  vrpn_int32 payload_len;
  const char* buffer;
};

// A handler returns 0. A non-zero return for a message from a peer drops
// that peer's link, as VRPN does; for local delivery it is ignored.
typedef int(VRPN_CALLBACK* vrpn_MESSAGEHANDLER)(void* userdata, vrpn_HANDLERPARAM p);
