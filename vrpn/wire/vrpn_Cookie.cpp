/*
 * Writes the fixed greeting and sorts a peer's greeting into accepted, accepted with another minor
 * version, or rejected, looking only at bytes 0 to 15 and 18.
 */
#include "vrpn/wire/vrpn_Cookie.h"

#include <cstring>

namespace {
const char kMagic[] = vrpn_COOKIE_MAGIC;
static_assert(sizeof kMagic == 17, "the cookie's version text is 16 characters");
}  // namespace

void vrpn_Cookie::write(char out[vrpn_COOKIE_SIZE]) {
  std::memset(out, 0, vrpn_COOKIE_SIZE);
  std::memcpy(out, kMagic, 16);
  out[16] = ' ';
  out[17] = ' ';
  out[18] = '0';
}

vrpn_Cookie::Check vrpn_Cookie::check(const char in[vrpn_COOKIE_SIZE]) {
  static const char kPrefix[] = "vrpn: ver. 07.";  // 14 characters: the major version
  if (std::memcmp(in, kPrefix, 14) != 0) return Rejected;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!digit(in[14]) || !digit(in[15])) return Rejected;
  if (in[18] < '0' || in[18] > '3') return Rejected;
  // Tests equality, not order: against our 29, both 28 and 35 give MinorMismatch.
  return std::memcmp(in + 14, kMagic + 14, 2) == 0 ? Accepted : MinorMismatch;
}
