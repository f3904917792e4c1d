// Costs of the connection layer itself (Release build):
//  - BM_IdleMainloop: one server mainloop with N connected, silent clients
//    (the per-turn price a program pays for being connected);
//  - BM_LocalDelivery: pack_message delivering to one local handler, no peer;
//  - BM_DecodeRealStream: the decoder over a real VRPN server stream.
#include <benchmark/benchmark.h>

#include <vector>

#include "tests/vrpn/ConnectionTestSupport.h"

using namespace conntest;

namespace {

void BM_IdleMainloop(benchmark::State& state) {
  vrpn_Connection* server = vrpn_create_server_connection("127.0.0.1:0");
  unsigned short port = vrpn_server_listen_port(server);
  std::vector<RawTcp> peers;
  for (int i = 0; i < state.range(0); ++i) {
    peers.push_back(RawTcp::connectTo(port));
    peers.back().sendAll(ourCookie());
    if (i % 16 == 15) server->mainloop();
  }
  for (int i = 0; i < 200; ++i) server->mainloop();
  for (RawTcp& p : peers) p.readAvailable();  // take the setup messages
  for (auto _ : state) server->mainloop();
  state.counters["clients"] = static_cast<double>(server->connected() ? state.range(0) : 0);
  server->removeReference();
}
BENCHMARK(BM_IdleMainloop)->ArgName("clients")->Arg(0)->Arg(1)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

int countIt(void* ud, vrpn_HANDLERPARAM p) {
  *static_cast<long*>(ud) += p.payload_len;
  return 0;
}

void BM_LocalDelivery(benchmark::State& state) {
  vrpn_Connection* server = vrpn_create_server_connection("127.0.0.1:0");
  vrpn_int32 type = server->register_message_type("vrpn_Tracker Pos_Quat");
  vrpn_int32 sender = server->register_sender("Tracker0");
  long bytes = 0;
  server->register_handler(type, countIt, &bytes);
  char payload[64] = {0};
  timeval t{1, 2};
  for (auto _ : state) {
    server->pack_message(sizeof payload, t, type, sender, payload, vrpn_CONNECTION_LOW_LATENCY);
  }
  benchmark::DoNotOptimize(bytes);
  server->removeReference();
}
BENCHMARK(BM_LocalDelivery);

void BM_DecodeRealStream(benchmark::State& state) {
  std::string stream = capture("a-tcp-direct/tcp-server-to-client.bin").substr(24);
  std::size_t messages = 0;
  for (auto _ : state) {
    vrpn_MessageDecoder decoder;
    for (std::size_t off = 0; off < stream.size(); off += 1448) {
      decoder.append(stream.data() + off, std::min<std::size_t>(1448, stream.size() - off));
      vrpn_WireMessage m;
      while (decoder.next(&m) == vrpn_MessageDecoder::Message) ++messages;
    }
  }
  benchmark::DoNotOptimize(messages);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_DecodeRealStream);

}  // namespace

BENCHMARK_MAIN();
