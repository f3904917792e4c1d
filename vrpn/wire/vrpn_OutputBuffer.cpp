/*
 * Queues outgoing bytes in one vector whose unsent part starts at d_start; consume() moves that
 * start forward, and the limit applies to the unsent part alone.
 */
#include "vrpn/wire/vrpn_OutputBuffer.h"

#include <cstring>

vrpn_OutputBuffer::vrpn_OutputBuffer(std::size_t limit) : d_start(0), d_limit(limit) {}

bool vrpn_OutputBuffer::appendRaw(const char* data, std::size_t size) {
  if (size > room()) return false;
  // Waits until sent bytes fill half the vector, which saves shifting the rest on every append: of
  // 100 stored bytes, 49 sent ones stay and 50 are erased.
  if (d_start > 0 && d_start >= d_bytes.size() / 2) {
    d_bytes.erase(d_bytes.begin(), d_bytes.begin() + static_cast<std::ptrdiff_t>(d_start));
    d_start = 0;
  }
  d_bytes.insert(d_bytes.end(), data, data + size);
  return true;
}

bool vrpn_OutputBuffer::appendMessage(const vrpn_MessageHeader& header, const char* payload,
                                      std::size_t payloadLength) {
  std::size_t total = vrpn_MessageHeader::wireSize(payloadLength);
  // Testing the padded total up front means none of the three appends below can run out of room
  // and leave half a message.
  if (total > room()) return false;
  char head[vrpn_HEADER_SIZE];
  header.encode(head);
  appendRaw(head, sizeof head);
  if (payloadLength > 0) appendRaw(payload, payloadLength);
  static const char zeros[vrpn_ALIGN] = {0};
  appendRaw(zeros, total - vrpn_HEADER_SIZE - payloadLength);
  return true;
}

void vrpn_OutputBuffer::consume(std::size_t n) {
  if (n >= size()) {
    clear();
    return;
  }
  d_start += n;
}

void vrpn_OutputBuffer::clear() {
  d_bytes.clear();
  d_start = 0;
}
