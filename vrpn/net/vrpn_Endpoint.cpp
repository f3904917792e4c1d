/*
 * Runs one link to one peer as a state machine that the owner drives through watch(), service(),
 * checkTimeouts() and flush(). Bytes from the stream pass through the cookie check into the
 * decoder, and from there handleMessage() splits them into system messages, which fill the
 * translation tables, and user messages, which are translated to local ids and dispatched.
 * Outgoing messages collect in two buffers, one for the stream and one for datagrams, and leave in
 * flush(). Callbacks, handlers and failed writes can break the link in the middle of a call, so
 * d_state is tested again after such steps.
 */
#include "vrpn/net/vrpn_Endpoint.h"

#include "vrpn/common/vrpn_Clock.h"
#include "vrpn/wire/vrpn_Cookie.h"
#include "vrpn/wire/vrpn_SystemMessage.h"

namespace {
// Four full reads of this size use up vrpn_ENDPOINT_READ_BUDGET.
const std::size_t kReadChunk = 65536;

vrpn_MessageHeader headerAt(const struct timeval& time, vrpn_int32 sender, vrpn_int32 type, vrpn_uint32 payloadLength,
                            vrpn_uint32 sequence) {
  return vrpn_MessageHeader::make(static_cast<vrpn_int32>(time.tv_sec), static_cast<vrpn_int32>(time.tv_usec), sender,
                                  type, payloadLength, sequence);
}

struct timeval timeOf(const vrpn_MessageHeader& h) {
  struct timeval t;
  t.tv_sec = h.seconds;
  t.tv_usec = h.microseconds;
  return t;
}
}  // namespace

// The state starts as Connecting even for an established stream; startHandshake() then moves it on
// at once. That call only writes, so no callback is needed yet, and the owner can set them after
// construction. An invalid socket leaves the endpoint constructed but Broken, so the owner must
// look at state().
vrpn_Endpoint::vrpn_Endpoint(vrpn_TypeDispatcher& dispatcher, vrpn_Socket tcp, uint32_t peerAddress, uint16_t peerPort,
                             bool connecting, bool tcpOnly, Clock::time_point now)
    : d_dispatcher(dispatcher),
      d_tcp(std::move(tcp)),
      d_peerAddress(peerAddress),
      d_peerPort(peerPort),
      d_tcpOnly(tcpOnly),
      d_state(Connecting),
      d_wasConnected(false),
      d_heardAfterCookie(false),
      d_requireStreamMessage(false),
      d_streamMessageAfterCookie(false),
      d_break(LinkBreak::None),
      d_decoder(vrpn_MAX_INCOMING_PAYLOAD),
      d_tcpOut(vrpn_ENDPOINT_SEND_LIMIT),
      d_udpOutBuf(vrpn_CONNECTION_UDP_BUFLEN),
      d_tcpSequence(0),
      d_udpSequence(0),
      d_senders(vrpn_CONNECTION_MAX_SENDERS, vrpn_ENDPOINT_UNKNOWN_NAME_BUDGET),
      d_types(vrpn_CONNECTION_MAX_TYPES, vrpn_ENDPOINT_UNKNOWN_NAME_BUDGET) {
  d_since = now;
  d_lastHeard = now;
  d_deadline = now + std::chrono::milliseconds(vrpn_ENDPOINT_CONNECT_TIMEOUT_MS);
  if (!d_tcp.valid()) {
    fail(LinkBreak::NoSocket, "no socket");
  } else if (!connecting) {
    startHandshake(now);
  }
}

vrpn_Endpoint::~vrpn_Endpoint() = default;

std::string vrpn_Endpoint::peerText() const {
  return vrpn_Socket::addressText(d_peerAddress) + ":" + std::to_string(d_peerPort);
}

// Queued output is discarded, not flushed, and a later call changes nothing. No callback tells the
// owner; it finds the Broken state by itself. Callers further up the stack must test d_state
// before they go on.
void vrpn_Endpoint::fail(LinkBreak why, const std::string& reason) {
  if (d_state == Broken) return;
  d_state = Broken;
  d_break = why;
  d_reason = reason;
  d_tcp.close();
  d_udpIn.close();
  d_udpOut.close();
  d_tcpOut.clear();
  d_udpOutBuf.clear();
}

// The cookie goes out without waiting for the peer's. The flush may fail and leave the link
// Broken, so callers check the state afterwards. The deadline restarts here: a connect that
// completes after 1.5 s still has the full 3 s for the cookie.
void vrpn_Endpoint::startHandshake(Clock::time_point now) {
  d_state = Handshake;
  d_deadline = now + std::chrono::milliseconds(vrpn_ENDPOINT_HANDSHAKE_TIMEOUT_MS);
  char cookie[vrpn_COOKIE_SIZE];
  vrpn_Cookie::write(cookie);
  d_tcpOut.appendRaw(cookie, sizeof cookie);
  flush();
}

void vrpn_Endpoint::watch(vrpn_Poller& poller) {
  short tcp = 0;
  if (d_state != Broken) {
    // A pending connect reports its outcome as writability. Once the stream is up, POLLOUT is
    // asked for only while bytes are queued, because an idle stream is nearly always writable and
    // would keep waking the wait.
    if (d_state == Connecting || !d_tcpOut.empty()) tcp |= POLLOUT;
    if (d_state != Connecting) tcp |= POLLIN;
  }
  poller.set(d_tcpWatch, d_tcp.fd(), tcp);
  poller.set(d_udpWatch, d_udpIn.fd(), d_udpIn.valid() ? POLLIN : 0);
}

// The steps fall through, so a connect that completes here can go on to read in the same call. The
// stream is read before the datagrams, so names described on it are in the tables when datagrams
// using them are handled.
void vrpn_Endpoint::service(const vrpn_Poller* poller, Clock::time_point now) {
  auto ready = [&](const vrpn_Socket& s, short mask) {
    if (poller == nullptr) return true;
    return (poller->ready(s.fd()) & mask) != 0;
  };
  if (d_state == Connecting) {
    // Without a poll result there is no sign that the connect has finished, so a null poller tries
    // nothing in this state.
    if (poller == nullptr || !ready(d_tcp, POLLOUT | POLLERR | POLLHUP)) return;
    std::string error;
    if (!d_tcp.connectSucceeded(error)) {
      fail(LinkBreak::ConnectFailed, "could not connect: " + error);
      return;
    }
    if (d_tcp.connectedToItself()) {
      fail(LinkBreak::ConnectedToItself, "the connection met itself (same address and port at both ends)");
      return;
    }
    startHandshake(now);
    if (d_state == Broken) return;
  }
  if ((d_state == Handshake || d_state == Connected) && ready(d_tcp, POLLIN | POLLERR | POLLHUP)) readTcp(now);
  if (d_state == Connected && d_udpIn.valid() && ready(d_udpIn, POLLIN | POLLERR)) readUdp(now);
}

// d_deadline is shared by the three phases, and the state tells which one ran out. Being exactly
// at the deadline is still in time. Once Connected, the deadline is not moved again: a link that
// has met its conditions simply matches no branch, however long it stays quiet later.
void vrpn_Endpoint::checkTimeouts(Clock::time_point now) {
  if (now <= d_deadline) return;
  if (d_state == Connecting) {
    fail(LinkBreak::ConnectTimedOut, "connect timed out");
  } else if (d_state == Handshake) {
    fail(LinkBreak::HandshakeTimedOut, "no VRPN greeting (cookie) received in time");
  } else if (d_state == Connected && !d_heardAfterCookie) {
    fail(LinkBreak::SilentAfterCookie, "no message from the peer within " +
                                           std::to_string(vrpn_ENDPOINT_SILENCE_TIMEOUT_MS / 1000) +
                                           " s of its greeting");
  } else if (d_state == Connected && d_requireStreamMessage && !d_streamMessageAfterCookie) {
    fail(LinkBreak::SilentAfterCookie, "no ping or request on the stream within " +
                                           std::to_string(vrpn_ENDPOINT_SILENCE_TIMEOUT_MS / 1000) +
                                           " s of its greeting");
  }
}

// Collects the cookie across as many reads as it takes, and reports through `used` how many bytes
// belonged to it. If 10 bytes are missing and 50 arrive, it takes 10 and the caller passes the
// other 40 to the decoder. Returns true only when the link is Connected on return; false means
// either that more bytes are needed or that the link broke.
bool vrpn_Endpoint::consumeCookie(const char* data, std::size_t size, std::size_t* used, Clock::time_point now) {
  std::size_t want = vrpn_COOKIE_SIZE - d_cookieIn.size();
  std::size_t take = size < want ? size : want;
  d_cookieIn.append(data, take);
  *used = take;
  if (d_cookieIn.size() < vrpn_COOKIE_SIZE) return false;
  if (vrpn_Cookie::check(d_cookieIn.data()) == vrpn_Cookie::Rejected) {
    std::string shown;
    for (char c : d_cookieIn.substr(0, 16)) shown.push_back(c >= 32 && c < 127 ? c : '?');
    fail(LinkBreak::BadCookie, "bad cookie \"" + shown + "\" (not a VRPN 07.xx peer)");
    return false;
  }
  becomeConnected(now);
  return d_state == Connected;
}

// d_state must be set first, because queueSystem() drops whatever is queued in another state. The
// tables and the decoder are emptied before any message of the peer is handled.
void vrpn_Endpoint::becomeConnected(Clock::time_point now) {
  d_state = Connected;
  d_wasConnected = true;
  d_heardAfterCookie = false;
  d_streamMessageAfterCookie = false;
  d_deadline = now + std::chrono::milliseconds(vrpn_ENDPOINT_SILENCE_TIMEOUT_MS);
  d_senders.clear();
  d_types.clear();
  d_decoder.clear();
  if (!d_tcpOnly) {
    std::string error;
    // Failing to get a UDP socket is not an error: no channel is offered and the link works over
    // TCP alone.
    std::optional<vrpn_Socket> in = vrpn_Socket::udpBind(0, 0, error);
    if (in) {
      d_udpIn = std::move(*in);
      // The port travels in the header's sender field and the address in the payload;
      // handleSystemMessage() reads them back the same way.
      queueSystem(vrpn_CONNECTION_UDP_DESCRIPTION, d_udpIn.localPort(),
                  vrpn_SystemMessage::udpDescriptionPayload(vrpn_Socket::addressText(d_tcp.localAddress())));
    }
  }
  // Every local name is described, including those registered before the link came up. The loops
  // stop early if queuing breaks the link.
  for (vrpn_int32 id = 0; id < d_dispatcher.numSenders() && d_state == Connected; ++id) {
    queueDescription(true, id, d_dispatcher.senderName(id));
  }
  for (vrpn_int32 id = 0; id < d_dispatcher.numTypes() && d_state == Connected; ++id) {
    queueDescription(false, id, d_dispatcher.typeName(id));
  }
  flush();
  // Called last, so whatever the callback queues on the stream follows the descriptions the peer
  // needs to understand it.
  if (d_state == Connected && onConnected) onConnected(*this);
}

// Reads until the socket has nothing more, the link breaks or the budget is spent. The budget is
// tested before each read, so the total can pass it by less than one chunk.
void vrpn_Endpoint::readTcp(Clock::time_point now) {
  char buf[kReadChunk];
  std::size_t total = 0;
  while (total < vrpn_ENDPOINT_READ_BUDGET && (d_state == Handshake || d_state == Connected)) {
    std::size_t size = 0;
    std::string error;
    vrpn_Socket::Read r = d_tcp.recv(buf, sizeof buf, size, error);
    if (r == vrpn_Socket::Read::Nothing) return;
    if (r == vrpn_Socket::Read::Closed) {
      // An end of stream before the cookie is complete, or with an unfinished message in the
      // decoder, counts as a broken exchange; otherwise it is a normal exit.
      bool partial = d_state == Handshake || d_decoder.buffered() > 0;
      if (partial) {
        fail(LinkBreak::PeerClosedMidMessage, "peer closed the connection in the middle of a message");
      } else {
        fail(LinkBreak::PeerClosed, "peer closed the connection");
      }
      return;
    }
    if (r == vrpn_Socket::Read::Failed) {
      fail(LinkBreak::ReadFailed, "read error: " + error);
      return;
    }
    total += size;
    d_lastHeard = now;
    std::size_t used = 0;
    // Continuing covers both false results: an incomplete cookie reads on, and a broken link ends
    // the loop through its condition.
    if (d_state == Handshake && !consumeCookie(buf, size, &used, now)) continue;
    d_decoder.append(buf + used, size - used);
    // Handles each complete message before the next read. The state is tested every time because a
    // handler may have broken the link.
    while (d_state == Connected) {
      vrpn_WireMessage m;
      vrpn_MessageDecoder::Result next = d_decoder.next(&m);
      if (next == vrpn_MessageDecoder::NeedMore) break;
      if (next == vrpn_MessageDecoder::Error) {
        fail(LinkBreak::ProtocolViolation, std::string("bad message from peer: ") + d_decoder.error());
        return;
      }
      // Set here and not in handleMessage(), which datagrams also reach: only the stream counts
      // for requireStreamMessage().
      if (m.header.type >= 0) d_streamMessageAfterCookie = true;
      handleMessage(m);
    }
  }
}

// Handles at most 64 datagrams per call, counting the ones it skips, so a flood cannot hold up the
// other links.
void vrpn_Endpoint::readUdp(Clock::time_point now) {
  // On the stack, not shared: a handler called below may run another
  // connection's mainloop, which reads its own datagrams meanwhile.
  char buf[65536];
  for (int i = 0; i < 64 && d_state == Connected; ++i) {
    uint32_t from = 0;
    std::size_t size = 0;
    vrpn_Socket::Read r = d_udpIn.recvFrom(buf, sizeof buf, size, &from, nullptr);
    if (r == vrpn_Socket::Read::Nothing) return;
    if (r != vrpn_Socket::Read::Data) continue;  // e.g. a queued ICMP error; the socket stays usable
    // Datagrams from other hosts are ignored without breaking the link, and they do not count as
    // hearing from the peer.
    if (from != d_peerAddress) continue;
    d_lastHeard = now;
    std::size_t offset = 0;
    // One datagram may carry several messages back to back, as flushUdp() sends them.
    while (offset < size && d_state == Connected) {
      vrpn_WireMessage m;
      std::size_t consumed = 0;
      std::string error;
      vrpn_MessageDecoder::Result decoded =
          vrpn_MessageDecoder::decodeOne(buf + offset, size - offset, vrpn_MAX_INCOMING_PAYLOAD, &m, &consumed, error);
      if (decoded != vrpn_MessageDecoder::Message) {
        // On the stream NeedMore means waiting for more bytes, but a datagram has no continuation,
        // so here it is a protocol error.
        if (decoded == vrpn_MessageDecoder::NeedMore) error = "message runs past the end of its datagram";
        fail(LinkBreak::ProtocolViolation, "bad UDP message from peer: " + error);
        return;
      }
      offset += consumed;
      handleMessage(m);
    }
  }
}

// Common path for stream and datagram messages. An id outside the table breaks the link, while an
// id in range without a local translation only loses that message, since datagrams may arrive
// before the descriptions they depend on.
void vrpn_Endpoint::handleMessage(const vrpn_WireMessage& m) {
  const vrpn_MessageHeader& h = m.header;
  d_heardAfterCookie = true;
  if (h.type < 0) {
    handleSystemMessage(m);
    return;
  }
  if (h.type >= d_types.capacity()) {
    fail(LinkBreak::ProtocolViolation, "message type id " + std::to_string(h.type) + " out of range");
    return;
  }
  if (h.sender < 0 || h.sender >= d_senders.capacity()) {
    fail(LinkBreak::ProtocolViolation, "sender id " + std::to_string(h.sender) + " out of range");
    return;
  }
  vrpn_int32 type = d_types.lookup(h.type);
  vrpn_int32 sender = d_senders.lookup(h.sender);
  // Not described (yet), or a name this side does not know: nobody can handle it.
  if (type < 0 || sender < 0) return;
  // Only the local device itself sends its reports.
  if (d_dispatcher.isDeviceReport(sender, type)) {
    if (onForgedReport) onForgedReport(*this, sender, type);
    return;
  }
  // The dispatcher sees local ids only. If the handler has already broken this link, the fail()
  // below changes nothing and the first cause stands.
  if (d_dispatcher.dispatch(type, sender, timeOf(h), h.payloadLength(), m.payload) != 0) {
    fail(LinkBreak::HandlerRejected,
         std::string("a handler rejected a \"") + d_dispatcher.typeName(type) + "\" message");
  }
}

// For descriptions the header's sender field holds the id being described, not a sender. A
// malformed name description breaks the link, but an unusable UDP description is ignored, as the
// stream can carry everything.
void vrpn_Endpoint::handleSystemMessage(const vrpn_WireMessage& m) {
  const vrpn_MessageHeader& h = m.header;
  switch (h.type) {
    case vrpn_CONNECTION_SENDER_DESCRIPTION:
    case vrpn_CONNECTION_TYPE_DESCRIPTION: {
      bool isSender = h.type == vrpn_CONNECTION_SENDER_DESCRIPTION;
      std::string name;
      if (!vrpn_SystemMessage::parseDescription(m.payload, h.payloadLength(), &name)) {
        fail(LinkBreak::ProtocolViolation, isSender ? "malformed sender description" : "malformed type description");
        return;
      }
      vrpn_int32 local = isSender ? d_dispatcher.findSender(name) : d_dispatcher.findType(name);
      if (local < 0 && registerName) {
        local = registerName(isSender, name);
        // The callback may have broken this link, in which case the table is left alone.
        if (d_state != Connected) return;
      }
      vrpn_TranslationTable& table = isSender ? d_senders : d_types;
      // The name is recorded even when `local` is still negative, so that localNameAdded() can
      // resolve it once the name is registered here.
      switch (table.set(h.sender, name, local)) {
        case vrpn_TranslationTable::Ok: break;
        case vrpn_TranslationTable::IdOutOfRange:
          fail(LinkBreak::ProtocolViolation, "described id " + std::to_string(h.sender) + " out of range");
          return;
        case vrpn_TranslationTable::BudgetExceeded:
          fail(LinkBreak::ProtocolViolation, "too many unknown names described");
          return;
      }
      return;
    }
    case vrpn_CONNECTION_UDP_DESCRIPTION: {
      if (d_tcpOnly) return;
      std::string address;
      unsigned short port = 0;
      uint32_t named = 0;
      if (!vrpn_SystemMessage::parseUdpDescription(m.payload, h.payloadLength(), h.sender, &address, &port) ||
          !vrpn_Socket::parseDottedQuad(address, &named)) {
        return;
      }
      // Low-latency data goes to the TCP peer's own address, whatever the
      // text says, so a peer cannot aim our datagrams at a third host.
      std::string error;
      std::optional<vrpn_Socket> out = vrpn_Socket::udpBind(0, 0, error);
      // Only the port is taken from the peer. If the bind or connect fails, an earlier channel
      // stays in use, and without one queue() sends by TCP.
      if (out && out->udpConnect(d_peerAddress, port)) {
        // Messages still buffered for a previous channel are dropped, not sent on the new one.
        d_udpOutBuf.clear();
        d_udpOut = std::move(*out);
      }
      return;
    }
    default:
      // Log descriptions (we never write remote logs), the disconnect
      // marker of log files and unknown system types are ignored.
      if (h.type <= -vrpn_CONNECTION_MAX_TYPES) {
        fail(LinkBreak::ProtocolViolation, "system message type " + std::to_string(h.type) + " out of range");
      }
      return;
  }
}

// System messages go by the stream only, in the order queued. When the buffer is full, one flush
// tries to make room before the peer is given up.
void vrpn_Endpoint::queueSystem(vrpn_int32 type, vrpn_int32 senderField, const std::string& payload) {
  if (d_state != Connected) return;
  struct timeval now;
  vrpn_gettimeofday(&now, NULL);
  vrpn_MessageHeader h = headerAt(now, senderField, type, static_cast<vrpn_uint32>(payload.size()), d_tcpSequence++);
  if (!d_tcpOut.appendMessage(h, payload.data(), payload.size())) {
    flush();
    if (d_state != Connected || !d_tcpOut.appendMessage(h, payload.data(), payload.size())) {
      fail(LinkBreak::SendBufferFull, "send buffer full: peer is not reading");
    }
  }
}

void vrpn_Endpoint::queueDescription(bool isSender, vrpn_int32 id, const std::string& name) {
  queueSystem(isSender ? vrpn_CONNECTION_SENDER_DESCRIPTION : vrpn_CONNECTION_TYPE_DESCRIPTION, id,
              vrpn_SystemMessage::descriptionPayload(name));
}

// The translation is resolved in any state, but the description is sent only when Connected. A
// name added earlier is not lost: becomeConnected() describes them all.
void vrpn_Endpoint::localNameAdded(bool isSender, vrpn_int32 id, const std::string& name) {
  (isSender ? d_senders : d_types).resolve(name, id);
  if (d_state == Connected) queueDescription(isSender, id, name);
}

// A message goes by UDP only if it is not marked reliable, the peer has opened a channel and the
// message fits one datagram; otherwise it uses the stream. The two paths number their messages
// separately, and order between them is not kept.
void vrpn_Endpoint::queue(vrpn_uint32 len, struct timeval time, vrpn_int32 type, vrpn_int32 sender, const char* buffer,
                          vrpn_uint32 classOfService) {
  if (d_state != Connected) return;
  std::size_t wire = vrpn_MessageHeader::wireSize(len);
  bool udp = (classOfService & vrpn_CONNECTION_RELIABLE) == 0 && d_udpOut.valid() && wire <= vrpn_CONNECTION_UDP_BUFLEN;
  if (udp) {
    // Small messages share a datagram until the next one would not fit. Since `wire` is at most
    // the whole buffer, the append below finds room after this flush.
    if (wire > d_udpOutBuf.room()) flushUdp();
    vrpn_MessageHeader h = headerAt(time, sender, type, len, d_udpSequence++);
    d_udpOutBuf.appendMessage(h, buffer, len);
    return;
  }
  // The header is built once and reused for the second attempt, so a retry does not skip a
  // sequence number.
  vrpn_MessageHeader h = headerAt(time, sender, type, len, d_tcpSequence++);
  if (d_tcpOut.appendMessage(h, buffer, len)) return;
  flush();
  if (d_state != Connected || !d_tcpOut.appendMessage(h, buffer, len)) {
    fail(LinkBreak::SendBufferFull,
         "send buffer full (" + std::to_string(vrpn_ENDPOINT_SEND_LIMIT) + " bytes): peer is not reading");
  }
}

// Also runs in Handshake, where the cookie is the only thing queued. A partial write removes just
// the bytes taken; the rest stays queued, and watch() then asks for POLLOUT.
void vrpn_Endpoint::flush() {
  if (d_state != Handshake && d_state != Connected) return;
  while (!d_tcpOut.empty()) {
    std::string error;
    std::optional<std::size_t> n = d_tcp.send(d_tcpOut.data(), d_tcpOut.size(), error);
    if (!n) {
      fail(LinkBreak::WriteFailed, "write error: " + error);
      return;
    }
    // The socket takes nothing more for now. This is not an error, and buffered datagrams are
    // still sent below.
    if (*n == 0) break;
    d_tcpOut.consume(*n);
  }
  flushUdp();
}

void vrpn_Endpoint::flushUdp() {
  if (d_udpOutBuf.empty()) return;
  // Best effort: a lost or refused datagram is what UDP means.
  std::string ignored;
  if (d_udpOut.valid()) d_udpOut.send(d_udpOutBuf.data(), d_udpOutBuf.size(), ignored);
  // Emptied whether or not the send worked, so queue() can rely on having the full buffer after
  // this call.
  d_udpOutBuf.clear();
}
