// vrpn_Endpoint: one link to one peer — its TCP stream, the optional UDP
// channel in each direction, the cookie exchange, the id translation tables
// and the bounded send buffers.
//
// Life cycle: Connecting (a non-blocking connect in progress) -> Handshake
// (our cookie queued, waiting for the peer's) -> Connected (descriptions
// exchanged, messages flow) -> Broken (sockets closed; the owner removes the
// endpoint). Any protocol violation, overflow or socket error moves it to
// Broken with a reason; nothing a peer sends can affect another endpoint.
//
// Single-threaded. Messages from the peer are dispatched to the shared
// vrpn_TypeDispatcher from inside service(); handlers may queue messages on
// any endpoint, including this one.

#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "vrpn/net/vrpn_Poller.h"
#include "vrpn/net/vrpn_Socket.h"
#include "vrpn/net/vrpn_TypeDispatcher.h"
#include "vrpn/wire/vrpn_MessageDecoder.h"
#include "vrpn/wire/vrpn_OutputBuffer.h"
#include "vrpn/wire/vrpn_TranslationTable.h"

// Bytes of TCP output one endpoint may hold beyond what the kernel took. A
// peer that stops reading is dropped when a message would not fit.
#define vrpn_ENDPOINT_SEND_LIMIT (1024 * 1024)
// Bytes of not-yet-known remote names kept per translation table.
#define vrpn_ENDPOINT_UNKNOWN_NAME_BUDGET (32 * 1024)
// A peer must complete its TCP connect and send its cookie within this time.
// A VRPN peer writes its cookie as soon as the stream is up, without
// waiting for ours, so it arrives one network delay after the connect
// (well under a second, even across the Internet); 3 s leave room for a
// lost packet's retransmission while a link that dribbles its cookie
// (holding a slot cheaply) is gone soon.
#define vrpn_ENDPOINT_CONNECT_TIMEOUT_MS 2000
#define vrpn_ENDPOINT_HANDSHAKE_TIMEOUT_MS 3000
// A peer that sent its cookie must send a message (a VRPN peer describes
// its names at once, and its remotes ping every second until answered)
// within this time, or the link is closed: nothing but a stuck or hostile
// peer stays silent. A server's lob link must, within the same time, send a
// message of its own on its stream (a ping, a request; its descriptions do
// not count): its reports go out by UDP, so a peer that reads nothing would
// otherwise never show, and a VRPN remote pings as soon as it is connected.
#define vrpn_ENDPOINT_SILENCE_TIMEOUT_MS 15000
// Bytes read from one endpoint per service() call, so one busy peer cannot
// starve the others.
#define vrpn_ENDPOINT_READ_BUDGET (256 * 1024)

class vrpn_Endpoint {
 public:
  typedef std::chrono::steady_clock Clock;
  enum State { Connecting, Handshake, Connected, Broken };
  // Why a link broke, carried beside the reason's text (brokenReason()):
  // the owner decides from it alone what is worth a line on stderr.
  enum class LinkBreak {
    None,                  // not broken
    NoSocket,              // constructed without a valid socket
    ConnectFailed,         // a started connect did not complete
    ConnectTimedOut,       // Connecting for longer than vrpn_ENDPOINT_CONNECT_TIMEOUT_MS
    ConnectedToItself,     // the connect met itself (vrpn_Socket::connectedToItself)
    HandshakeTimedOut,     // no cookie within vrpn_ENDPOINT_HANDSHAKE_TIMEOUT_MS
    SilentAfterCookie,     // no message within vrpn_ENDPOINT_SILENCE_TIMEOUT_MS of the cookie (lob
                           // with requireStreamMessage(): no ping or request on the stream)
    Evicted,               // given up before its cookie to make room for a new link
    EvictedForFairShare,   // given up past its cookie for a client of an address holding fewer links
    BadCookie,             // the peer's greeting is not a VRPN 07.xx cookie
    PeerClosed,            // the peer closed its stream between messages: a normal exit
    PeerClosedMidMessage,  // ... in the middle of its cookie or of a message
    ReadFailed,
    WriteFailed,
    ProtocolViolation,  // a malformed or out-of-range message or description
    HandlerRejected,    // a handler returned non-zero for the peer's message
    SendBufferFull,     // the peer does not read what we send
  };

  // `connecting`: tcp is a connect still in progress; otherwise it is an
  // established stream and our cookie is queued at once. `tcpOnly`: never
  // offer or use a UDP channel.
  vrpn_Endpoint(vrpn_TypeDispatcher& dispatcher, vrpn_Socket tcp, uint32_t peerAddress, uint16_t peerPort,
                bool connecting, bool tcpOnly, Clock::time_point now);
  ~vrpn_Endpoint();

  // Called once, right after the link reached Connected and the setup
  // descriptions were queued.
  std::function<void(vrpn_Endpoint&)> onConnected;
  // Called for each message of the peer that speaks as a local device: a
  // (sender, type) pair of vrpn_TypeDispatcher::isDeviceReport. The message
  // is dropped; the link stays up.
  std::function<void(vrpn_Endpoint&, vrpn_int32 sender, vrpn_int32 type)> onForgedReport;
  // When set, a name the peer describes that is not known locally is
  // registered through it (VRPN's auto-registration; returns the local id
  // or -1). A client trusts the server it chose this far; a server leaves it
  // unset, so clients cannot fill its tables.
  std::function<vrpn_int32(bool isSender, const std::string& name)> registerName;

  State state() const { return d_state; }
  const std::string& brokenReason() const { return d_reason; }
  LinkBreak linkBreak() const { return d_break; }
  bool wasConnected() const { return d_wasConnected; }
  // Connecting or Handshake: the link holds a slot without having proved
  // that a VRPN peer is at its other end.
  bool beforeCookie() const { return d_state == Connecting || d_state == Handshake; }
  // When the endpoint was made (its connect started or its stream accepted).
  Clock::time_point since() const { return d_since; }
  // When the peer's bytes last arrived (stream bytes, or a datagram from the
  // peer's address); since() before any.
  Clock::time_point lastHeard() const { return d_lastHeard; }
  // From now on, the link is closed (SilentAfterCookie) unless a message
  // other than a system message (a ping, a request) arrives on the stream
  // within vrpn_ENDPOINT_SILENCE_TIMEOUT_MS of the peer's cookie. For a
  // server's lob links; call before the cookie arrives.
  void requireStreamMessage() { d_requireStreamMessage = true; }
  bool tcpOnly() const { return d_tcpOnly; }
  uint32_t peerAddress() const { return d_peerAddress; }
  uint16_t peerPort() const { return d_peerPort; }
  std::string peerText() const;
  // Breaks the link (closing its sockets) unless it is broken already: the
  // first cause is the one kept.
  void fail(LinkBreak why, const std::string& reason);

  // Registers this endpoint's sockets with `poller` for what it waits for
  // now: the stream's connect, input, and output while bytes are queued; the
  // UDP input. Changes the set only when that changed.
  void watch(vrpn_Poller& poller);
  // Handles the readiness `poller` found in its last wait; with nullptr
  // tries everything (a new endpoint that was not waited for yet).
  void service(const vrpn_Poller* poller, Clock::time_point now);
  void checkTimeouts(Clock::time_point now);
  // Writes what the sockets take now.
  void flush();

  // Queues a message in our local ids. Dropped silently unless Connected.
  void queue(vrpn_uint32 len, struct timeval time, vrpn_int32 type, vrpn_int32 sender, const char* buffer,
             vrpn_uint32 classOfService);
  // A new local name: resolve waiting translations and describe it to the peer.
  void localNameAdded(bool isSender, vrpn_int32 id, const std::string& name);

  // Test hooks: the channels in use.
  bool hasUdpOut() const { return d_udpOut.valid(); }
  std::size_t pendingTcpBytes() const { return d_tcpOut.size(); }

 private:
  void startHandshake(Clock::time_point now);
  void readTcp(Clock::time_point now);
  void readUdp(Clock::time_point now);
  bool consumeCookie(const char* data, std::size_t size, std::size_t* used, Clock::time_point now);
  void becomeConnected(Clock::time_point now);
  void handleMessage(const vrpn_WireMessage& m);
  void handleSystemMessage(const vrpn_WireMessage& m);
  void queueSystem(vrpn_int32 type, vrpn_int32 senderField, const std::string& payload);
  void queueDescription(bool isSender, vrpn_int32 id, const std::string& name);
  void flushUdp();

  vrpn_TypeDispatcher& d_dispatcher;
  vrpn_Socket d_tcp;
  vrpn_Socket d_udpIn;
  vrpn_Socket d_udpOut;
  uint32_t d_peerAddress;
  uint16_t d_peerPort;
  bool d_tcpOnly;
  State d_state;
  bool d_wasConnected;
  bool d_heardAfterCookie;  // a message arrived since the link came up
  bool d_requireStreamMessage;
  bool d_streamMessageAfterCookie;  // ... and one not a system message, on the stream
  LinkBreak d_break;
  std::string d_reason;
  Clock::time_point d_since;
  Clock::time_point d_lastHeard;
  // Of the connect, of the cookie, or (Connected) of the first message.
  Clock::time_point d_deadline;

  std::string d_cookieIn;
  vrpn_MessageDecoder d_decoder;
  vrpn_OutputBuffer d_tcpOut;
  vrpn_OutputBuffer d_udpOutBuf;
  vrpn_uint32 d_tcpSequence;
  vrpn_uint32 d_udpSequence;
  vrpn_TranslationTable d_senders;
  vrpn_TranslationTable d_types;
  vrpn_Poller::Watch d_tcpWatch;
  vrpn_Poller::Watch d_udpWatch;
};
