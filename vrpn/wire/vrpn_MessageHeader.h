// vrpn_MessageHeader: the 24-byte header in front of every VRPN message.
//
//   0 uint32 length   = 24 + unpadded payload length
//   4 int32  seconds        8 int32 microseconds
//  12 int32  sender id     16 int32 type id (< 0: system message)
//  20 uint32 sequence number (informational; never interpreted on receipt)
//
// All big-endian. The payload follows, padded with zeros to a multiple of 8.
// Pure value code: no I/O. docs/vrpn-protocol.md, section 3.

#pragma once
#include <cstddef>

#include "vrpn/wire/vrpn_Types.h"
#include "vrpn/wire/vrpn_WireConstants.h"

struct vrpn_MessageHeader {
  vrpn_uint32 length = vrpn_HEADER_SIZE;
  vrpn_int32 seconds = 0;
  vrpn_int32 microseconds = 0;
  vrpn_int32 sender = 0;
  vrpn_int32 type = 0;
  vrpn_uint32 sequence = 0;

  static vrpn_MessageHeader make(vrpn_int32 seconds, vrpn_int32 microseconds, vrpn_int32 sender, vrpn_int32 type,
                                 vrpn_uint32 payloadLength, vrpn_uint32 sequence);
  // n rounded up to the alignment unit (8).
  static std::size_t padded(std::size_t n) {
    return (n + (vrpn_ALIGN - 1)) & ~static_cast<std::size_t>(vrpn_ALIGN - 1);
  }
  // Bytes a message with this payload occupies on the wire (header + padded payload).
  static std::size_t wireSize(std::size_t payloadLength) { return vrpn_HEADER_SIZE + padded(payloadLength); }

  void encode(char out[vrpn_HEADER_SIZE]) const;
  static vrpn_MessageHeader decode(const char in[vrpn_HEADER_SIZE]);

  // Meaningful only when length >= vrpn_HEADER_SIZE.
  vrpn_uint32 payloadLength() const { return length - vrpn_HEADER_SIZE; }
};
