/*
 * Holds what all device kinds within one object share: the connection, the name, the message ids
 * and the list of handlers to remove at the end. It also carries text messages and the check that
 * a server is alive. A server registers handle_ping() on its first server_mainloop() and answers
 * with pongs. A client starts a ping cycle on its first client_mainloop(), repeats the ping while
 * no pong has come, and warns after 3 seconds of silence. A pong ends the cycle, and a dropped
 * connection starts a new one.
 */
#include "vrpn_BaseClassUnique.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Diagnostics.h"

// The NULL name tells the first vrpn_BaseClass constructor that it is the one to set name and
// connection. An id of -1 means not registered, and the methods below test for it before they
// send.
vrpn_BaseClassUnique::vrpn_BaseClassUnique()
    : shutup(false),
      d_connection(NULL),
      d_servicename(NULL),
      d_sender_id(-1),
      d_text_message_id(-1),
      d_ping_message_id(-1),
      d_pong_message_id(-1),
      d_first_server_mainloop(true),
      d_first_client_mainloop(true),
      d_unanswered_ping(false),
      d_flatline(false),
      d_warned(false),
      d_time_first_ping{0, 0},
      d_time_last_ping{0, 0},
      d_time_last_warned{0, 0} {}

// Handlers carry a pointer to this object, so they must be gone before it is. They are removed
// before the reference is given up, since the connection may not outlive that call. The name comes
// from malloc, hence free().
vrpn_BaseClassUnique::~vrpn_BaseClassUnique() {
  if (d_connection != NULL) {
    for (const AutodeletedHandler& h : d_autodeleted) {
      d_connection->unregister_handler(h.type, h.handler, h.userdata, h.sender);
    }
    d_autodeleted.clear();
    d_connection->removeReference();
    d_connection = NULL;
  }
  std::free(d_servicename);
  d_servicename = NULL;
}

int vrpn_BaseClassUnique::register_autodeleted_handler(vrpn_int32 type, vrpn_MESSAGEHANDLER handler, void* userdata,
                                                       vrpn_int32 sender) {
  if (d_connection == NULL) return -1;
  if (d_connection->register_handler(type, handler, userdata, sender) != 0) {
    nodvane::writeDiagnosticLinef("vrpn_BaseClassUnique::register_autodeleted_handler: can't register handler for %s",
                                  d_servicename != NULL ? d_servicename : "(unnamed)");
    return -1;
  }
  // Recorded only after the connection accepted the handler, so the destructor removes just what
  // was really registered.
  d_autodeleted.push_back(AutodeletedHandler{type, handler, userdata, sender});
  return 0;
}

// All four values must equal those used at registration. One entry is removed per call, and the
// result is -1 when none matches.
int vrpn_BaseClassUnique::unregister_autodeleted_handler(vrpn_int32 type, vrpn_MESSAGEHANDLER handler, void* userdata,
                                                         vrpn_int32 sender) {
  for (std::size_t i = 0; i < d_autodeleted.size(); ++i) {
    const AutodeletedHandler& h = d_autodeleted[i];
    if (h.type == type && h.handler == handler && h.userdata == userdata && h.sender == sender) {
      d_autodeleted.erase(d_autodeleted.begin() + static_cast<std::ptrdiff_t>(i));
      return d_connection != NULL ? d_connection->unregister_handler(type, handler, userdata, sender) : 0;
    }
  }
  return -1;
}

// buf must have room for 8 + vrpn_MAX_TEXT_LEN bytes, because the whole text field is written
// whatever the length of msg. Longer text is cut.
int vrpn_BaseClassUnique::encode_text_message_to_buffer(char* buf, vrpn_TEXT_SEVERITY severity, vrpn_uint32 level,
                                                        const char* msg) {
  if (buf == NULL || msg == NULL) return -1;
  char* p = buf;
  vrpn_int32 room = 8 + vrpn_MAX_TEXT_LEN;
  vrpn_buffer(&p, &room, static_cast<vrpn_uint32>(severity));
  vrpn_buffer(&p, &room, level);
  std::size_t n = std::strlen(msg);
  if (n > vrpn_MAX_TEXT_LEN - 1) n = vrpn_MAX_TEXT_LEN - 1;
  // Zeroing the whole field ends the text with a NUL and keeps leftover stack bytes from
  // send_text_message() out of the message.
  std::memset(p, 0, vrpn_MAX_TEXT_LEN);
  std::memcpy(p, msg, n);
  return 0;
}

// Needs the 8 header bytes and at least one byte of text. msg must have room for vrpn_MAX_TEXT_LEN
// characters. A severity above 2 is reported as vrpn_TEXT_ERROR.
int vrpn_BaseClassUnique::decode_text_message_from_buffer(char* msg, vrpn_TEXT_SEVERITY* severity, vrpn_uint32* level,
                                                          const char* buf, vrpn_int32 buflen) {
  if (msg == NULL || severity == NULL || level == NULL || buf == NULL || buflen < 9) return -1;
  const char* p = buf;
  vrpn_uint32 sev = 0, lev = 0;
  vrpn_unbuffer(&p, &sev);
  vrpn_unbuffer(&p, &lev);
  // The text may lack a NUL, so the search is bounded by the payload: a buflen of 12 allows at
  // most 4 characters.
  std::size_t room = static_cast<std::size_t>(buflen) - 8;
  if (room > vrpn_MAX_TEXT_LEN - 1) room = vrpn_MAX_TEXT_LEN - 1;
  std::size_t n = 0;
  while (n < room && p[n] != '\0') ++n;
  std::memcpy(msg, p, n);
  msg[n] = '\0';
  *severity = sev <= 2 ? static_cast<vrpn_TEXT_SEVERITY>(sev) : vrpn_TEXT_ERROR;
  *level = lev;
  return 0;
}

// For callers without a length: buf must hold a full-size message.
int vrpn_BaseClassUnique::decode_text_message_from_buffer(char* msg, vrpn_TEXT_SEVERITY* severity, vrpn_uint32* level,
                                                          const char* buf) {
  return decode_text_message_from_buffer(msg, severity, level, buf, 8 + vrpn_MAX_TEXT_LEN);
}

int vrpn_BaseClassUnique::send_text_message(const char* msg, struct timeval timestamp, vrpn_TEXT_SEVERITY type,
                                            vrpn_uint32 level) {
  if (d_connection == NULL || d_text_message_id < 0 || d_sender_id < 0 || msg == NULL) return -1;
  char buf[8 + vrpn_MAX_TEXT_LEN];
  encode_text_message_to_buffer(buf, type, level, msg);
  return d_connection->pack_message(sizeof(buf), timestamp, d_text_message_id, d_sender_id, buf,
                                    vrpn_CONNECTION_RELIABLE) == 0
             ? 0
             : -1;
}

void vrpn_BaseClassUnique::server_mainloop() {
  if (d_first_server_mainloop && d_connection != NULL && d_ping_message_id >= 0 && d_sender_id >= 0) {
    if (register_autodeleted_handler(d_ping_message_id, handle_ping, this, d_sender_id) == 0) {
      // Cleared only on success, so a failed registration is tried again on the next call.
      d_first_server_mainloop = false;
    }
  }
}

// Starts the silence clock afresh. Setting d_time_last_warned to now also holds back warnings left
// over from an earlier cycle.
void vrpn_BaseClassUnique::initiate_ping_cycle() {
  struct timeval now;
  vrpn_gettimeofday(&now, NULL);
  d_time_first_ping = now;
  d_time_last_ping = now;
  d_unanswered_ping = true;
  d_flatline = false;
  d_warned = false;
  d_time_last_warned = now;
  if (d_connection != NULL && d_ping_message_id >= 0 && d_sender_id >= 0) {
    d_connection->pack_message(0, now, d_ping_message_id, d_sender_id, NULL, vrpn_CONNECTION_RELIABLE);
  }
}

void vrpn_BaseClassUnique::client_mainloop() {
  if (d_connection == NULL || d_sender_id < 0 || d_ping_message_id < 0) return;
  if (d_first_client_mainloop) {
    d_first_client_mainloop = false;
    register_autodeleted_handler(d_pong_message_id, handle_pong, this, d_sender_id);
    vrpn_int32 dropped = d_connection->register_message_type(vrpn_dropped_connection);
    if (dropped >= 0) {
      register_autodeleted_handler(dropped, handle_connection_dropped, this, vrpn_ANY_SENDER);
    }
    // The ping goes out after the pong handler is in place, since the answer can arrive during the
    // send.
    initiate_ping_cycle();
    return;
  }
  // Once a pong has cleared the flag, nothing more is sent from here until a new cycle starts.
  if (!d_unanswered_ping) return;

  struct timeval now;
  vrpn_gettimeofday(&now, NULL);
  if (vrpn_TimevalDurationSeconds(now, d_time_last_ping) >= 1.0) {
    d_connection->pack_message(0, now, d_ping_message_id, d_sender_id, NULL, vrpn_CONNECTION_RELIABLE);
    // d_time_first_ping stays as it was, so silence is counted from the start of the cycle and not
    // from the latest ping.
    d_time_last_ping = now;
    // On a connection served in this process the pong arrives during the send.
    if (!d_unanswered_ping) return;
  }
  const double silent = vrpn_TimevalDurationSeconds(now, d_time_first_ping);
  // The small tolerance lets a gap that rounds to just under one second still count as a full one.
  if (silent >= 3.0 && !shutup && vrpn_TimevalDurationSeconds(now, d_time_last_warned) >= 1.0 - 1e-9) {
    // One line per second of silence, as VRPN warns.
    d_time_last_warned = now;
    char text[200];
    // Truncation gives whole seconds: 3.4 seconds of silence is reported as 3.
    const vrpn_uint32 secs = static_cast<vrpn_uint32>(silent);
    if (silent >= 10.0) {
      std::snprintf(text, sizeof(text), "No response from server for >= 10 seconds (flatlined)");
      nodvane::writeDiagnosticLinef("vrpn: %s: %s", d_servicename != NULL ? d_servicename : "", text);
      // From 10 seconds on, the local line repeats but the text message goes out once per cycle,
      // so the flag is tested before it is set.
      if (!d_flatline) send_text_message(text, now, vrpn_TEXT_ERROR, secs);
      d_flatline = true;
    } else {
      std::snprintf(text, sizeof(text), "No response from server for >= %u seconds", secs);
      nodvane::writeDiagnosticLinef("vrpn: %s: %s", d_servicename != NULL ? d_servicename : "", text);
      send_text_message(text, now, vrpn_TEXT_WARNING, secs);
    }
    d_warned = true;
  }
}

// Replies while the ping is being delivered, using the device's own sender id so that the client's
// filtered pong handler gets it.
int VRPN_CALLBACK vrpn_BaseClassUnique::handle_ping(void* userdata, vrpn_HANDLERPARAM) {
  vrpn_BaseClassUnique* me = static_cast<vrpn_BaseClassUnique*>(userdata);
  struct timeval now;
  vrpn_gettimeofday(&now, NULL);
  if (me->d_connection != NULL) {
    me->d_connection->pack_message(0, now, me->d_pong_message_id, me->d_sender_id, NULL, vrpn_CONNECTION_RELIABLE);
  }
  return 0;
}

int VRPN_CALLBACK vrpn_BaseClassUnique::handle_pong(void* userdata, vrpn_HANDLERPARAM) {
  vrpn_BaseClassUnique* me = static_cast<vrpn_BaseClassUnique*>(userdata);
  // The recovery notice appears only if a warning was given in this cycle. The flags must be read
  // here, before they are cleared below.
  if (me->d_unanswered_ping && me->d_warned && !me->shutup) {
    nodvane::writeDiagnosticLinef("vrpn: %s: Server connection re-established!",
                                  me->d_servicename != NULL ? me->d_servicename : "");
    struct timeval now;
    vrpn_gettimeofday(&now, NULL);
    me->send_text_message("Server connection re-established!", now, vrpn_TEXT_NORMAL, 0);
  }
  me->d_unanswered_ping = false;
  me->d_flatline = false;
  me->d_warned = false;
  return 0;
}

// Pings again at once, so that a later pong shows that the server is back.
int VRPN_CALLBACK vrpn_BaseClassUnique::handle_connection_dropped(void* userdata, vrpn_HANDLERPARAM) {
  static_cast<vrpn_BaseClassUnique*>(userdata)->initiate_ping_cycle();
  return 0;
}
