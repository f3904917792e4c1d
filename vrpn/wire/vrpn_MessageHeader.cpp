/*
 * Converts the header between its struct form and its wire bytes; encode() and decode() walk the
 * same six fields in the same order, so a change to one needs the same change in the other.
 */
#include "vrpn/wire/vrpn_MessageHeader.h"

#include "vrpn/wire/vrpn_ByteOrder.h"

vrpn_MessageHeader vrpn_MessageHeader::make(vrpn_int32 seconds, vrpn_int32 microseconds, vrpn_int32 sender,
                                            vrpn_int32 type, vrpn_uint32 payloadLength, vrpn_uint32 sequence) {
  vrpn_MessageHeader h;
  // Counts the header but not the padding: a 5-byte payload gives 29, though it occupies 32 bytes
  // on the wire.
  h.length = vrpn_HEADER_SIZE + payloadLength;
  h.seconds = seconds;
  h.microseconds = microseconds;
  h.sender = sender;
  h.type = type;
  h.sequence = sequence;
  return h;
}

void vrpn_MessageHeader::encode(char out[vrpn_HEADER_SIZE]) const {
  char* p = out;
  vrpn_int32 room = vrpn_HEADER_SIZE;
  vrpn_buffer(&p, &room, length);
  vrpn_buffer(&p, &room, seconds);
  vrpn_buffer(&p, &room, microseconds);
  vrpn_buffer(&p, &room, sender);
  vrpn_buffer(&p, &room, type);
  vrpn_buffer(&p, &room, sequence);
}

// Checks neither size nor content: the caller must supply 24 readable bytes and judge the length
// itself, as decodeOne() does.
vrpn_MessageHeader vrpn_MessageHeader::decode(const char in[vrpn_HEADER_SIZE]) {
  vrpn_MessageHeader h;
  const char* p = in;
  vrpn_unbuffer(&p, &h.length);
  vrpn_unbuffer(&p, &h.seconds);
  vrpn_unbuffer(&p, &h.microseconds);
  vrpn_unbuffer(&p, &h.sender);
  vrpn_unbuffer(&p, &h.type);
  vrpn_unbuffer(&p, &h.sequence);
  return h;
}
