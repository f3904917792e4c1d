// A tiny VRPN server process for the cross-process test: listens on
// 127.0.0.1 (ephemeral port), prints "port N", then streams a counter as
// "Count" messages from sender "Tracker0" every 5 ms (LOW_LATENCY), answers
// each "Ping" with a "Pong" (RELIABLE) and exits on "Quit" or after 30 s.
#include <cstdio>

#include "vrpn_Connection.h"

namespace {
struct State {
  vrpn_Connection* c;
  vrpn_int32 sender, pong;
  bool quit = false;
};
int onPing(void* ud, vrpn_HANDLERPARAM p) {
  State* s = static_cast<State*>(ud);
  s->c->pack_message(static_cast<vrpn_uint32>(p.payload_len), p.msg_time, s->pong, s->sender, p.buffer,
                     vrpn_CONNECTION_RELIABLE);
  return 0;
}
int onQuit(void* ud, vrpn_HANDLERPARAM) {
  static_cast<State*>(ud)->quit = true;
  return 0;
}
}  // namespace

int main() {
  vrpn_Connection* c = vrpn_create_server_connection("127.0.0.1:0");
  if (!c->doing_okay()) return 1;
  State s{c, c->register_sender("Tracker0"), c->register_message_type("Pong")};
  vrpn_int32 count = c->register_message_type("Count");
  c->register_handler(c->register_message_type("Ping"), onPing, &s);
  c->register_handler(c->register_message_type("Quit"), onQuit, &s);
  std::printf("port %u\n", static_cast<unsigned>(vrpn_server_listen_port(c)));
  std::fflush(stdout);
  struct timeval start, now, last = {0, 0};
  vrpn_gettimeofday(&start);
  vrpn_int32 n = 0;
  while (!s.quit) {
    vrpn_gettimeofday(&now);
    if (vrpn_TimevalDurationSeconds(now, start) > 30) break;
    if (vrpn_TimevalDuration(now, last) >= 5000) {
      last = now;
      char buf[4];
      char* p = buf;
      vrpn_int32 room = 4;
      vrpn_buffer(&p, &room, n++);
      c->pack_message(4, now, count, s.sender, buf, vrpn_CONNECTION_LOW_LATENCY);
    }
    struct timeval wait = {0, 1000};
    c->mainloop(&wait);
  }
  c->removeReference();
  return 0;
}
