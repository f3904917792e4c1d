// vrpn_OutputBuffer: bytes waiting to be written to one socket, with a hard
// size limit. A message is either appended whole (header, payload, zero
// padding) or not at all. Pure.

#pragma once
#include <cstddef>
#include <vector>

#include "vrpn/wire/vrpn_MessageHeader.h"

class vrpn_OutputBuffer {
 public:
  explicit vrpn_OutputBuffer(std::size_t limit);

  // False (nothing appended) when the bytes would exceed the limit.
  bool appendRaw(const char* data, std::size_t size);
  // header.length must be 24 + payloadLength.
  bool appendMessage(const vrpn_MessageHeader& header, const char* payload, std::size_t payloadLength);

  const char* data() const { return d_bytes.data() + d_start; }
  std::size_t size() const { return d_bytes.size() - d_start; }
  bool empty() const { return size() == 0; }
  std::size_t limit() const { return d_limit; }
  std::size_t room() const { return d_limit - size(); }
  // Drops the first n bytes (after a partial write).
  void consume(std::size_t n);
  void clear();

 private:
  std::vector<char> d_bytes;
  std::size_t d_start;
  std::size_t d_limit;
};
