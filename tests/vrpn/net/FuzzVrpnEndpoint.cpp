// libFuzzer target: untrusted bytes read by a whole endpoint (cookie,
// framing, system messages, translation tables, dispatch) from one end of a
// socket pair. tests/vrpn/wire/FuzzVrpnDecoder.cpp covers the wire code alone.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "vrpn/net/vrpn_Endpoint.h"
#include "vrpn/wire/vrpn_Cookie.h"

namespace {

int countingHandler(void* ud, vrpn_HANDLERPARAM p) {
  // Touch every payload byte so ASan sees any out-of-bounds hand-out.
  unsigned sum = 0;
  for (vrpn_int32 i = 0; i < p.payload_len; ++i) sum += static_cast<unsigned char>(p.buffer[i]);
  *static_cast<unsigned*>(ud) += sum;
  return (sum & 0xff) == 0x5a ? -1 : 0;  // sometimes reject, as a strict device would
}

void throughEndpoint(const uint8_t* data, std::size_t size) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
  vrpn_TypeDispatcher dispatcher;
  dispatcher.addSender("VRPN Control");
  dispatcher.addSender("Tracker0");
  unsigned sum = 0;
  for (const char* t : {"vrpn_Tracker Pos_Quat", "vrpn_Base ping_message", "vrpn_Analog Channel"}) {
    dispatcher.addHandler(dispatcher.addType(t), countingHandler, &sum, vrpn_ANY_SENDER);
  }
  auto now = vrpn_Endpoint::Clock::now();
  vrpn_Endpoint ep(dispatcher, vrpn_Socket(fds[0]), 0x7f000001, 1, false, true, now);
  // Half of the inputs get a valid cookie first, so the framing code is reached.
  std::string stream;
  if (size > 0 && (data[0] & 1)) {
    char cookie[vrpn_COOKIE_SIZE];
    vrpn_Cookie::write(cookie);
    stream.assign(cookie, sizeof cookie);
  }
  stream.append(reinterpret_cast<const char*>(data), size);
  std::size_t off = 0;
  while (off < stream.size() && ep.state() != vrpn_Endpoint::Broken) {
    ssize_t n = send(fds[1], stream.data() + off, stream.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
    ep.service(nullptr, now);
  }
  shutdown(fds[1], SHUT_WR);
  for (int i = 0; i < 4 && ep.state() != vrpn_Endpoint::Broken; ++i) ep.service(nullptr, now);
  // A late registration resolves waiting names.
  ep.localNameAdded(false, dispatcher.addType("late"), "late");
  close(fds[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  throughEndpoint(data, size);
  return 0;
}
