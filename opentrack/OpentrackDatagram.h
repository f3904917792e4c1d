#pragma once
#include <array>
#include <cstddef>
#include <optional>

// One datagram of opentrack's "UDP over network" input: six IEEE-754 doubles,
// little-endian whatever the host's byte order, 48 bytes, in this order:
// x, y, z in centimetres, then yaw, pitch, roll in degrees. Nothing else
// (no header, no count). Pure; no allocation.
struct OpentrackDatagram {
  static constexpr std::size_t kSize = 48;
  typedef std::array<unsigned char, kSize> Bytes;

  double x = 0, y = 0, z = 0;           // cm
  double yaw = 0, pitch = 0, roll = 0;  // degrees

  Bytes encode() const;
  // Empty unless `size` is exactly kSize.
  static std::optional<OpentrackDatagram> decode(const unsigned char* bytes, std::size_t size);
};
