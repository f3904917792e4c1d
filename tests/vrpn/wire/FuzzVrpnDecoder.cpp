// libFuzzer target: untrusted bytes through the wire code alone — the cookie
// check, the decoder (as a chunked stream and as one datagram), the system
// message parsers, the lob request parser and the service name parser. Links
// nodvane_vrpn_wire only; tests/vrpn/net/FuzzVrpnEndpoint.cpp feeds the same
// bytes to a whole endpoint.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vrpn/wire/vrpn_Cookie.h"
#include "vrpn/wire/vrpn_LobRequest.h"
#include "vrpn/wire/vrpn_MessageDecoder.h"
#include "vrpn/wire/vrpn_ServiceName.h"
#include "vrpn/wire/vrpn_SystemMessage.h"

namespace {

void parsePayload(const vrpn_WireMessage& m) {
  std::string name, address;
  unsigned short port = 0;
  vrpn_uint32 len = m.header.payloadLength();
  if (m.header.type == vrpn_CONNECTION_SENDER_DESCRIPTION || m.header.type == vrpn_CONNECTION_TYPE_DESCRIPTION) {
    vrpn_SystemMessage::parseDescription(m.payload, len, &name);
  } else if (m.header.type == vrpn_CONNECTION_UDP_DESCRIPTION) {
    vrpn_SystemMessage::parseUdpDescription(m.payload, len, m.header.sender, &address, &port);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  if (size >= vrpn_COOKIE_SIZE) vrpn_Cookie::check(bytes);

  // As a TCP stream in chunks whose sizes come from the data itself.
  vrpn_MessageDecoder decoder;
  std::size_t off = 0;
  while (off < size) {
    std::size_t chunk = 1 + (static_cast<unsigned char>(bytes[off]) % 64);
    if (chunk > size - off) chunk = size - off;
    decoder.append(bytes + off, chunk);
    off += chunk;
    vrpn_WireMessage m;
    while (decoder.next(&m) == vrpn_MessageDecoder::Message) parsePayload(m);
  }

  // As one datagram.
  off = 0;
  while (off < size) {
    vrpn_WireMessage m;
    std::size_t used = 0;
    std::string error;
    if (vrpn_MessageDecoder::decodeOne(bytes + off, size - off, vrpn_MAX_INCOMING_PAYLOAD, &m, &used, error) !=
        vrpn_MessageDecoder::Message) {
      break;
    }
    parsePayload(m);
    off += used;
  }

  std::string host;
  unsigned short port = 0;
  vrpn_LobRequest::parse(bytes, size, &host, &port);
  std::string error;
  vrpn_ServiceName::parseClient(std::string(bytes, size).c_str(), error);
  return 0;
}
