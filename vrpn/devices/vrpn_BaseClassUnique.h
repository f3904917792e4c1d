// vrpn_BaseClassUnique: the part of every VRPN device that exists once per
// object, however many device kinds (analog, button, analog output, ...) the
// object combines. It is a VIRTUAL base of vrpn_BaseClass, so an object that
// is a vrpn_Analog, a vrpn_Button_Filter and a vrpn_Analog_Output has one
// connection, one name and one sender id.
//
// Threading: one thread, the connection's. Nothing here is thread-safe.

#pragma once
#include <vector>

#include "vrpn_Connection.h"
#include "vrpn_Shared.h"

// Longest text message, including its NUL. A text message's payload is
// always 8 + vrpn_MAX_TEXT_LEN bytes on the wire.
#define vrpn_MAX_TEXT_LEN 1024

typedef enum { vrpn_TEXT_NORMAL = 0, vrpn_TEXT_WARNING = 1, vrpn_TEXT_ERROR = 2 } vrpn_TEXT_SEVERITY;

class vrpn_BaseClassUnique {
 public:
  vrpn_BaseClassUnique();
  // Removes every autodeleted handler, then drops this object's reference to
  // its connection (which may delete a client connection).
  virtual ~vrpn_BaseClassUnique();

  vrpn_Connection* connectionPtr() { return d_connection; }

  // When true, a remote does not warn about a silent server.
  bool shutup;

  // Text message payload: uint32 severity, uint32 level, the text with its
  // NUL; always 8 + vrpn_MAX_TEXT_LEN bytes (the text is cut to 1023
  // characters, the rest is zeros). `buf` must hold that many bytes.
  // Returns 0, or -1 for a NULL argument.
  static int encode_text_message_to_buffer(char* buf, vrpn_TEXT_SEVERITY severity, vrpn_uint32 level, const char* msg);
  // Reads a text message of `buflen` payload bytes into `msg` (room for
  // vrpn_MAX_TEXT_LEN bytes; always NUL-terminated). Any payload of at least
  // 9 bytes is accepted; the text ends at its NUL or at the payload's end.
  // An unknown severity reads as vrpn_TEXT_ERROR. Returns 0, or -1 for a
  // payload shorter than 9 bytes (nothing written).
  static int decode_text_message_from_buffer(char* msg, vrpn_TEXT_SEVERITY* severity, vrpn_uint32* level,
                                             const char* buf, vrpn_int32 buflen);
  // VRPN's form, for a full-size (8 + vrpn_MAX_TEXT_LEN bytes) buffer.
  static int decode_text_message_from_buffer(char* msg, vrpn_TEXT_SEVERITY* severity, vrpn_uint32* level,
                                             const char* buf);

 protected:
  vrpn_Connection* d_connection;  // NULL when the object has none
  char* d_servicename;            // the device name (before '@', without a leading '*'); owned
  vrpn_int32 d_sender_id;         // -1 until registered
  vrpn_int32 d_text_message_id;
  vrpn_int32 d_ping_message_id;
  vrpn_int32 d_pong_message_id;

  // Registers a handler on d_connection that is removed when this object is
  // destroyed. Returns 0, or -1 (no connection, or the connection refused).
  int register_autodeleted_handler(vrpn_int32 type, vrpn_MESSAGEHANDLER handler, void* userdata,
                                   vrpn_int32 sender = vrpn_ANY_SENDER);
  // Ours: removes one autodeleted handler early. Returns 0, or -1 if none.
  int unregister_autodeleted_handler(vrpn_int32 type, vrpn_MESSAGEHANDLER handler, void* userdata,
                                     vrpn_int32 sender = vrpn_ANY_SENDER);

  // Sends a text message from this device (RELIABLE). Returns 0, or -1 with
  // no connection or when the connection refused it.
  int send_text_message(const char* msg, struct timeval timestamp, vrpn_TEXT_SEVERITY type = vrpn_TEXT_NORMAL,
                        vrpn_uint32 level = 0);

  // Server devices call this from their mainloop(): from the first call on,
  // each ping for this device's sender is answered with a pong.
  void server_mainloop();
  // Remote devices call this from their mainloop() after the connection's
  // mainloop(): pings the server on the first call and every second until a
  // pong arrives; warns (text message and standard error) after 3 s of
  // silence and declares the server flatlined after 10 s; a dropped
  // connection starts a new ping cycle. Time comes from vrpn_gettimeofday,
  // so a test clock steps it.
  void client_mainloop();

 private:
  struct AutodeletedHandler {
    vrpn_int32 type;
    vrpn_MESSAGEHANDLER handler;
    void* userdata;
    vrpn_int32 sender;
  };
  std::vector<AutodeletedHandler> d_autodeleted;

  bool d_first_server_mainloop;
  bool d_first_client_mainloop;
  bool d_unanswered_ping;
  bool d_flatline;
  bool d_warned;
  struct timeval d_time_first_ping;
  struct timeval d_time_last_ping;
  struct timeval d_time_last_warned;

  void initiate_ping_cycle();
  static int VRPN_CALLBACK handle_ping(void* userdata, vrpn_HANDLERPARAM p);
  static int VRPN_CALLBACK handle_pong(void* userdata, vrpn_HANDLERPARAM p);
  static int VRPN_CALLBACK handle_connection_dropped(void* userdata, vrpn_HANDLERPARAM p);

  vrpn_BaseClassUnique(const vrpn_BaseClassUnique&) = delete;
  vrpn_BaseClassUnique& operator=(const vrpn_BaseClassUnique&) = delete;
};
