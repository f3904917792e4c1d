/*
 * Converts between six doubles and their wire bytes: encode and decode walk the fields in the same
 * order, eight bytes each, and leave the byte order to putDouble and getDouble.
 */
#include "opentrack/OpentrackDatagram.h"

#include <cstdint>
#include <cstring>
#include <limits>

static_assert(std::numeric_limits<double>::is_iec559 && sizeof(double) == 8,
              "opentrack's datagram carries IEEE-754 binary64 doubles");

namespace {

void putDouble(double value, unsigned char* out) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // Shifting the integer gives the same bytes on any host: 1.0 is 0x3FF0000000000000, so out[6] is
  // 0xF0, out[7] is 0x3F and the rest are 0.
  for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(bits >> (8 * i));
}

double getDouble(const unsigned char* in) {
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(in[i]) << (8 * i);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

OpentrackDatagram::Bytes OpentrackDatagram::encode() const {
  Bytes bytes{};
  const double values[6] = {x, y, z, yaw, pitch, roll};
  for (int k = 0; k < 6; ++k) putDouble(values[k], bytes.data() + 8 * k);
  return bytes;
}

std::optional<OpentrackDatagram> OpentrackDatagram::decode(const unsigned char* bytes, std::size_t size) {
  if (bytes == nullptr || size != kSize) return std::nullopt;
  OpentrackDatagram d;
  // This order must match the one in encode.
  double* fields[6] = {&d.x, &d.y, &d.z, &d.yaw, &d.pitch, &d.roll};
  for (int k = 0; k < 6; ++k) *fields[k] = getDouble(bytes + 8 * k);
  return d;
}
