/*
 * Builds and checks description payloads; each builder has a stricter parser, which refuses empty
 * or overlong text and sets its outputs only after every check has passed.
 */
#include "vrpn/wire/vrpn_SystemMessage.h"

#include <cstring>

#include "vrpn/wire/vrpn_ByteOrder.h"
#include "vrpn/wire/vrpn_WireConstants.h"

std::string vrpn_SystemMessage::descriptionPayload(const std::string& name) {
  std::string out(4, '\0');
  char* p = &out[0];
  vrpn_int32 room = 4;
  // The count includes the NUL: Tracker gives 8 and a 12-byte payload. Length is not limited here,
  // but parseDescription() refuses names over 95 characters.
  vrpn_buffer(&p, &room, static_cast<vrpn_uint32>(name.size() + 1));
  out.append(name);
  out.push_back('\0');
  return out;
}

bool vrpn_SystemMessage::parseDescription(const char* payload, vrpn_uint32 len, std::string* name) {
  if (len < 5 || len > vrpn_CNAME_LENGTH) return false;
  const char* p = payload;
  vrpn_uint32 n = 0;
  vrpn_unbuffer(&p, &n);
  // Subtracting from len, which is at least 5 here, cannot wrap, whereas 4 + n could for a huge n.
  if (n < 2 || n > len - 4) return false;
  std::size_t actual = vrpn_detail::bounded_length(p, n);
  if (actual != n - 1) return false;  // embedded NUL, or not terminated at n-1
  name->assign(p, actual);
  return true;
}

std::string vrpn_SystemMessage::udpDescriptionPayload(const std::string& dottedQuad) {
  std::string out(dottedQuad);
  out.push_back('\0');
  return out;
}

bool vrpn_SystemMessage::parseUdpDescription(const char* payload, vrpn_uint32 len, vrpn_int32 senderField,
                                             std::string* address, unsigned short* port) {
  if (senderField < 1 || senderField > 65535) return false;
  if (len < 2 || len > vrpn_CNAME_LENGTH) return false;
  std::size_t n = vrpn_detail::bounded_length(payload, len);
  // n == len means that no NUL lies within the payload.
  if (n == 0 || n == len) return false;
  address->assign(payload, n);
  *port = static_cast<unsigned short>(senderField);
  return true;
}
