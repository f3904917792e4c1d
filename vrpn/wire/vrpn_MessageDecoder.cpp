/*
 * Cuts complete messages out of a byte run with the stateless decodeOne(), which next() applies to
 * the unread tail of d_buffer. next() moves d_start past each message it returns, and append()
 * adds bytes behind the tail. The first malformed header sets d_failed, which holds until clear().
 */
#include "vrpn/wire/vrpn_MessageDecoder.h"

vrpn_MessageDecoder::Result vrpn_MessageDecoder::decodeOne(const char* data, std::size_t size, std::size_t maxPayload,
                                                           vrpn_WireMessage* msg, std::size_t* consumed,
                                                           std::string& error) {
  if (size < vrpn_HEADER_SIZE) return NeedMore;
  vrpn_MessageHeader h = vrpn_MessageHeader::decode(data);
  // Must come before payloadLength(), whose unsigned subtraction would wrap: a length of 10 would
  // give 4294967282.
  if (h.length < vrpn_HEADER_SIZE) {
    error = "message length shorter than its header";
    return Error;
  }
  std::size_t payload = h.payloadLength();
  if (payload > maxPayload) {
    error = "message longer than the protocol allows";
    return Error;
  }
  // The length word leaves out the padding: a 5-byte payload needs 24 + 8 = 32 bytes, so 29 still
  // mean NeedMore.
  std::size_t total = vrpn_MessageHeader::wireSize(payload);
  if (size < total) return NeedMore;
  msg->header = h;
  msg->payload = data + vrpn_HEADER_SIZE;
  *consumed = total;
  return Message;
}

vrpn_MessageDecoder::vrpn_MessageDecoder(std::size_t maxPayload)
    : d_start(0), d_maxPayload(maxPayload), d_failed(false) {}

void vrpn_MessageDecoder::append(const char* data, std::size_t size) {
  if (d_failed || size == 0) return;
  // Consumed bytes are dropped here and not in next(), so a payload pointer outlives the call that
  // returned it.
  if (d_start > 0) {
    d_buffer.erase(d_buffer.begin(), d_buffer.begin() + static_cast<std::ptrdiff_t>(d_start));
    d_start = 0;
  }
  d_buffer.insert(d_buffer.end(), data, data + size);
}

vrpn_MessageDecoder::Result vrpn_MessageDecoder::next(vrpn_WireMessage* msg) {
  if (d_failed) return Error;
  std::size_t consumed = 0;
  Result r = decodeOne(d_buffer.data() + d_start, d_buffer.size() - d_start, d_maxPayload, msg, &consumed, d_error);
  if (r == Message) d_start += consumed;
  if (r == Error) d_failed = true;
  return r;
}

void vrpn_MessageDecoder::clear() {
  d_buffer.clear();
  d_start = 0;
  d_failed = false;
  d_error.clear();
}
