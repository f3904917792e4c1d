#pragma once
// Helpers for the wire-code tests: capture files, a reference decoding of
// byte streams, and hand-made messages. Standard library and the wire code
// only, so the tests that use them link nodvane_vrpn_wire alone.

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vrpn/wire/vrpn_MessageDecoder.h"

namespace conntest {

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string capture(const std::string& relative) {
  return readFile(std::string(NODVANE_TEST_DATA) + "/vrpn/captures/" + relative);
}

struct Msg {
  vrpn_MessageHeader header;
  std::string payload;
  std::size_t offset = 0;  // of the header in the stream
};

// Splits a stream (after `skip` bytes) into messages; stops at the first
// incomplete or bad one and reports the unread rest in *rest.
inline std::vector<Msg> decodeAll(const std::string& bytes, std::size_t skip, std::size_t* rest = nullptr) {
  std::vector<Msg> out;
  std::size_t off = skip;
  while (off < bytes.size()) {
    vrpn_WireMessage m;
    std::size_t used = 0;
    std::string err;
    if (vrpn_MessageDecoder::decodeOne(bytes.data() + off, bytes.size() - off, vrpn_MAX_INCOMING_PAYLOAD, &m, &used,
                                       err) != vrpn_MessageDecoder::Message) {
      break;
    }
    Msg x;
    x.header = m.header;
    x.payload.assign(m.payload, m.header.payloadLength());
    x.offset = off;
    out.push_back(x);
    off += used;
  }
  if (rest) *rest = bytes.size() - off;
  return out;
}

// Name carried by a sender/type description payload (n, name, NUL).
inline std::string descriptionName(const Msg& m) {
  if (m.payload.size() < 5) return std::string();
  return std::string(m.payload.c_str() + 4);
}

inline std::string be32(uint32_t v) {
  char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  return std::string(b, 4);
}

// A message as raw bytes, padded with zeros (or garbage when asked).
inline std::string rawMessage(uint32_t length, int32_t sender, int32_t type, const std::string& payload,
                              bool pad = true) {
  std::string s = be32(length) + be32(1) + be32(2) + be32(uint32_t(sender)) + be32(uint32_t(type)) + be32(0) + payload;
  if (pad) s.append(vrpn_MessageHeader::padded(payload.size()) - payload.size(), '\0');
  return s;
}

inline std::string description(int32_t type, int32_t id, const std::string& name) {
  std::string payload = be32(uint32_t(name.size() + 1)) + name + std::string(1, '\0');
  return rawMessage(uint32_t(24 + payload.size()), id, type, payload);
}

inline std::string ourCookie() { return std::string("vrpn: ver. 07.29  0\0\0\0\0\0", 24); }

}  // namespace conntest
