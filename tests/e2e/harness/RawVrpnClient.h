#pragma once
// RawVrpnClient: a minimal VRPN client on raw sockets, written for load
// measurements: it speaks just enough of the protocol to receive a
// tracker's "vrpn_Tracker Pos_Quat" reports, over TCP only ("tcp://") or
// over the UDP lob path (a listener on 127.0.0.1, a lob datagram, the
// server's connect-back, our UDP description, reports over UDP; it pings
// once after its descriptions, as a VRPN remote does), and keeps
// for every report its time stamp, the kernel's receive time
// (SO_TIMESTAMPNS), the time the client read it and the position.
//
// Only 127.0.0.1. Driven by ClientSwarm: after attach() it registers its
// sockets with the given epoll instance itself and is then touched only by
// that epoll's thread until the swarm stops. Not thread-safe otherwise.

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class RawVrpnClient {
 public:
  enum class Path { Tcp, Lob };
  struct Options {
    Path path = Path::Tcp;
    uint16_t port = 3883;
    std::string tracker = "Tracker0";
    // > 0: SO_RCVBUF of the TCP stream (set before connecting), to make a
    // client that stops reading fill its buffers quickly.
    int tcpReceiveBuffer = 0;
    // Stop reading the TCP stream once connected (a stalled client).
    bool stallAfterConnect = false;
    // > 0: once connected, send this many "Request_Tracker_To_Room" messages
    // every 100 ms; the tracker answers each to every client, so a stalled
    // client's buffers fill several times faster than from reports alone.
    int requestsPerTick = 0;
  };
  struct Report {
    int64_t stampUs;     // the report's own time stamp
    int64_t kernelUs;    // when the kernel received it (wall clock)
    int64_t readUs;      // when this client read it (wall clock)
    double position[3];  // the report's position, metres
    double quat[4];      // the report's orientation, x, y, z, w
  };
  enum class State { Idle, Connecting, Cookie, Running, Failed, Closed };

  explicit RawVrpnClient(const Options& options);
  RawVrpnClient(const RawVrpnClient&) = delete;
  RawVrpnClient& operator=(const RawVrpnClient&) = delete;
  ~RawVrpnClient();

  // Opens the sockets and registers them with `epfd`.
  void attach(int epfd);
  // Readiness of one of this client's sockets (`slot` from the epoll data).
  void onEvent(int slot, uint32_t events);
  // Timers: re-lob every second while the server has not called back.
  void tick(int64_t nowUs);
  // Closes everything (with a reset when `abrupt`).
  void close(bool abrupt);

  State state() const { return d_state; }
  // Cookie exchanged and the tracker's ids known: reports are being counted.
  bool receiving() const { return d_trackerSender >= 0 && d_posQuatType >= 0 && d_state == State::Running; }
  const std::string& failure() const { return d_failure; }
  const std::vector<Report>& reports() const { return d_reports; }
  // The local TCP port of the stream (for finding this client in the
  // server's messages), 0 before it exists.
  uint16_t localPort() const { return d_localPort; }
  uint64_t messages() const { return d_messages.load(); }
  // Reports received so far; safe to read from another thread while the
  // swarm runs (reports() is not).
  uint64_t reportCount() const { return d_reportCount.load(); }
  const Options& options() const { return d_options; }

  // Epoll data layout: pointer to one of these.
  struct Slot {
    RawVrpnClient* client;
    int which;
  };

 private:
  enum { kStream = 0, kListener = 1, kUdp = 2 };
  void fail(const std::string& why);
  void watch(int which, int fd, uint32_t events);
  void unwatch(int which);
  void startTcp();
  void startLob();
  void sendLob();
  void acceptCallback();
  void streamReady(uint32_t events);
  void readStream();
  void readUdp();
  void onConnectedStream();
  void sendRequests();
  bool parse(const char* data, std::size_t size, bool stream, int64_t kernelUs, int64_t readUs, std::size_t* used);
  void handle(int32_t sender, int32_t type, int64_t stampUs, const char* payload, uint32_t length, int64_t kernelUs,
              int64_t readUs);

  Options d_options;
  std::atomic<State> d_state{State::Idle};
  std::string d_failure;
  int d_epfd = -1;
  int d_fd[3] = {-1, -1, -1};
  Slot d_slot[3];
  uint16_t d_listenPort = 0;
  uint16_t d_localPort = 0;
  int64_t d_lastLobUs = 0;
  bool d_cookieSent = false;
  std::string d_in;  // stream bytes not yet parsed (cookie, then messages)
  bool d_cookieDone = false;
  std::map<int32_t, std::string> d_senders;
  std::map<int32_t, std::string> d_types;
  int32_t d_trackerSender = -1;
  int32_t d_posQuatType = -1;
  std::vector<Report> d_reports;
  std::atomic<uint64_t> d_messages{0};
  std::atomic<uint64_t> d_reportCount{0};
};
