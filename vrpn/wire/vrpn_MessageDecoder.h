// vrpn_MessageDecoder: splits VRPN messages out of untrusted bytes.
//
// decodeOne() reads one message at the start of a buffer (a TCP stream's
// unread bytes, or the rest of a UDP datagram). A message is accepted only
// when its length word covers at least the header and its payload is at most
// `maxPayload`; the padded payload must be present before it is handed out.
//
// The object form accumulates a TCP stream: append() what recv() returned,
// then call next() until it returns NeedMore or Error. The buffer never holds
// more than one incomplete message plus the last appended chunk. Pure: no I/O.

#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "vrpn/wire/vrpn_MessageHeader.h"

// Largest payload accepted from the network. VRPN reads a padded payload of
// up to 64008 bytes into its TCP input buffer; longer ones drop the link.
#define vrpn_MAX_INCOMING_PAYLOAD 64008
// Largest payload this layer sends (VRPN's 64000-byte TCP buffer less the header).
#define vrpn_MAX_OUTGOING_PAYLOAD (vrpn_CONNECTION_TCP_BUFLEN - vrpn_HEADER_SIZE)

struct vrpn_WireMessage {
  vrpn_MessageHeader header;
  const char* payload = nullptr;  // header.payloadLength() bytes; points into the decoded buffer
};

class vrpn_MessageDecoder {
 public:
  enum Result { Message, NeedMore, Error };

  // On Message, *msg points into data and *consumed is the padded size.
  // On Error, `error` says what is wrong with the message (it is untouched
  // otherwise).
  static Result decodeOne(const char* data, std::size_t size, std::size_t maxPayload, vrpn_WireMessage* msg,
                          std::size_t* consumed, std::string& error);

  explicit vrpn_MessageDecoder(std::size_t maxPayload = vrpn_MAX_INCOMING_PAYLOAD);

  void append(const char* data, std::size_t size);
  // The message's payload stays valid until the next append() or next().
  // After Error every later call returns Error.
  Result next(vrpn_WireMessage* msg);
  // Why the last next() returned Error; empty before.
  const std::string& error() const { return d_error; }
  // Bytes received but not yet handed out (a partial message when > 0).
  std::size_t buffered() const { return d_buffer.size() - d_start; }
  void clear();

 private:
  std::vector<char> d_buffer;
  std::size_t d_start;
  std::size_t d_maxPayload;
  bool d_failed;
  std::string d_error;
};
