// Fixed numbers of the VRPN wire protocol and the limits this layer enforces
// on it (docs/vrpn-protocol.md explains each). Standard library only;
// vrpn_Connection.h offers them to users of the layer.

#pragma once
#define vrpn_DEFAULT_LISTEN_PORT_NO 3883

// The protocol version this layer speaks, and the 16 characters of the
// cookie that announce it.
#define vrpn_COOKIE_VERSION "07.29"
#define vrpn_COOKIE_MAGIC "vrpn: ver. " vrpn_COOKIE_VERSION

// System message types (negative type ids, never translated).
#define vrpn_CONNECTION_SENDER_DESCRIPTION (-1)
#define vrpn_CONNECTION_TYPE_DESCRIPTION (-2)
#define vrpn_CONNECTION_UDP_DESCRIPTION (-3)
#define vrpn_CONNECTION_LOG_DESCRIPTION (-4)
#define vrpn_CONNECTION_DISCONNECT_MESSAGE (-5)

#define vrpn_ALIGN 8
#define vrpn_COOKIE_SIZE 24
#define vrpn_HEADER_SIZE 24
// A description payload is at most this long (VRPN's name buffer size).
#define vrpn_CNAME_LENGTH 100
// Longest sender or type name: its description (4-byte count, name, NUL)
// must fit in vrpn_CNAME_LENGTH bytes, or a VRPN peer drops the link.
#define vrpn_MAX_NAME_CHARS (vrpn_CNAME_LENGTH - 5)
// Senders and types per connection (also the size of each translation table).
#define vrpn_CONNECTION_MAX_SENDERS 2000
#define vrpn_CONNECTION_MAX_TYPES 2000
// Largest message (header + payload) on TCP, as VRPN's 64000-byte buffer.
#define vrpn_CONNECTION_TCP_BUFLEN 64000
// Largest UDP datagram written or accepted.
#define vrpn_CONNECTION_UDP_BUFLEN 1472
// Longest lob datagram text read by a server.
#define vrpn_LOB_REQUEST_MAX 199
