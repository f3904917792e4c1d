/*
 * Runs a connection, server or client, from one mainloop: it sends what is queued, waits on the
 * sockets, takes in new links, services them all and then removes the broken ones. Links live in
 * d_endpoints; a failed link is only marked broken there, and removeBroken alone erases it, so
 * indexes and iterators stay valid during a turn. Messages packed by the program go to the queues
 * of all links and to the local handlers in d_dispatcher. d_busy is raised while handlers may run,
 * so that deletion can be put off, and d_okay turns false for good when setup fails.
 */
#include "vrpn/net/vrpn_ConnectionImpl.h"

#include <cmath>

#include "base/Diagnostics.h"
#include "vrpn/common/vrpn_Clock.h"
#include "vrpn/net/vrpn_AdmissionPolicy.h"
#include "vrpn/wire/vrpn_MessageDecoder.h"
#include "vrpn/wire/vrpn_ServiceName.h"

namespace {
// Lines about dropped call-backs and forged reports: one per interval at most.
const std::chrono::milliseconds kSummaryInterval(10000);

// Receives the number of events gathered over an interval and the text of the first one, like the
// two other line builders here.
std::string droppedCallBacksLine(std::size_t n, const std::string& first) {
  return "vrpn_Connection: " + std::to_string(n) + " connection requests dropped (call-backs are limited to " +
         std::to_string(vrpn_CALLBACKS_PER_SECOND_PER_ADDRESS) + " a second per address and " +
         std::to_string(vrpn_CALLBACKS_PER_SECOND) + " in total; the first from " + first + ")";
}

// Lines about dropped links, which a peer may cause at will: the first in
// full at once, the others of the next second in one line with their count.
const std::chrono::milliseconds kDroppedLinksInterval(1000);

std::string droppedLinksLine(std::size_t n, const std::string& first) {
  std::string line = "vrpn_Connection: dropped connection from " + first;
  // n includes the link already named: with n = 4 the line ends in "and 3 more", and with n = 1
  // nothing is added.
  if (n > 1)
    line += ", and " + std::to_string(n - 1) + " more since the last such line (one such line a second at most)";
  return line;
}

std::string forgedReportsLine(std::size_t n, const std::string& first) {
  return "vrpn_Connection: dropped " + std::to_string(n) + " message" + (n == 1 ? "" : "s") +
         " that peers sent as the local device (the first: " + first + "); only the device itself sends its reports";
}
}  // namespace

// The ids of the connection's own sender and event types are kept, so delivering an event needs no
// lookup by name. They are registered even when the poller failed: the object stays usable for
// registration, and mainloop reports the failure by returning -1.
vrpn_ConnectionImpl::vrpn_ConnectionImpl()
    : d_okay(true),
      d_inMainloop(false),
      d_busy(0),
      d_deletePending(false),
      d_connectedCount(0),
      d_reportedTrouble(false),
      d_callBackLimiter(vrpn_Endpoint::Clock::now()),
      d_droppedCallBacks(kSummaryInterval, droppedCallBacksLine),
      d_forgedReports(kSummaryInterval, forgedReportsLine),
      d_droppedLinks(kDroppedLinksInterval, droppedLinksLine) {
  if (!d_poller.valid()) {
    nodvane::writeDiagnosticLinef(
        "vrpn_Connection: cannot create its descriptor set: %s. Close other programs "
        "or raise the limit on open files.",
        d_poller.error().c_str());
    d_okay = false;
  }
  d_control = d_dispatcher.addSender(vrpn_CONTROL);
  d_gotFirst = d_dispatcher.addType(vrpn_got_first_connection);
  d_got = d_dispatcher.addType(vrpn_got_connection);
  d_dropped = d_dispatcher.addType(vrpn_dropped_connection);
  d_droppedLast = d_dispatcher.addType(vrpn_dropped_last_connection);
}

vrpn_ConnectionImpl::~vrpn_ConnectionImpl() {
  // Lines still waiting for their interval.
  d_droppedLinks.flushNow();
  d_droppedCallBacks.flushNow();
  d_forgedReports.flushNow();
}

// Last step of the create functions, taken after a failed open too: the caller gets an object
// whose mainloop returns -1, not a null pointer.
std::unique_ptr<vrpn_ConnectionImpl> vrpn_ConnectionImpl::ready(std::unique_ptr<vrpn_ConnectionImpl> impl) {
  impl->watchAll();
  return impl;
}

void vrpn_ConnectionImpl::openServer(const std::string& host, unsigned short port) {
  uint32_t address = 0;
  // An empty host skips the lookup and leaves address 0, the IPv4 wildcard for all interfaces.
  if (!host.empty() && !vrpn_Socket::resolve(host, &address)) {
    nodvane::writeDiagnosticLinef("vrpn_Connection: cannot open server: unknown interface address \"%s\"",
                                  host.c_str());
    d_okay = false;
    return;
  }
  std::string error;
  if (!d_listener.open(address, port, error)) {
    nodvane::writeDiagnosticLinef(
        "vrpn_Connection: cannot open server on port %u: %s. Is another server running on this port? "
        "Stop it or choose another port.",
        static_cast<unsigned>(port), error.c_str());
    d_okay = false;
  }
}

std::unique_ptr<vrpn_ConnectionImpl> vrpn_ConnectionImpl::createServer(const char* cname) {
  std::unique_ptr<vrpn_ConnectionImpl> impl(new vrpn_ConnectionImpl());
  std::string host, error;
  unsigned short port = vrpn_DEFAULT_LISTEN_PORT_NO;
  if (!vrpn_ServiceName::parseServer(cname, &host, &port, error)) {
    nodvane::writeDiagnosticLinef("vrpn_Connection: cannot open server: %s", error.c_str());
    impl->d_okay = false;
  } else {
    impl->openServer(host, port);
  }
  return ready(std::move(impl));
}

std::unique_ptr<vrpn_ConnectionImpl> vrpn_ConnectionImpl::createServer(const char* nic, unsigned short port) {
  std::unique_ptr<vrpn_ConnectionImpl> impl(new vrpn_ConnectionImpl());
  // A null nic means the same as an empty one; building a std::string from a null pointer would be
  // undefined behaviour.
  impl->openServer(nic == nullptr ? std::string() : std::string(nic), port);
  return ready(std::move(impl));
}

// Having a connector is what the client branches of mainloop and removeBroken rely on: they use
// d_connector without testing it. It is first polled in mainloop, so a server that cannot be
// reached does not show here.
std::unique_ptr<vrpn_ConnectionImpl> vrpn_ConnectionImpl::createClient(const vrpn_ServiceName& name) {
  std::unique_ptr<vrpn_ConnectionImpl> impl(new vrpn_ConnectionImpl());
  impl->d_connector.reset(new vrpn_ClientConnector(name));
  return ready(std::move(impl));
}

vrpn_int32 vrpn_ConnectionImpl::registerSender(const char* name) {
  bool isNew = false;
  vrpn_int32 id = d_dispatcher.addSender(name, &isNew);
  // Existing links hear of a name only when it is new, so registering the same name again returns
  // its id without announcing it twice.
  if (isNew) {
    for (auto& ep : d_endpoints) ep->localNameAdded(true, id, name);
  }
  return id;
}

vrpn_int32 vrpn_ConnectionImpl::registerType(const char* name) {
  bool isNew = false;
  vrpn_int32 id = d_dispatcher.addType(name, &isNew);
  if (isNew) {
    for (auto& ep : d_endpoints) ep->localNameAdded(false, id, name);
  }
  return id;
}

// Ids that were never registered give -1. On a client nothing is recorded and the result is 0.
int vrpn_ConnectionImpl::registerDeviceReport(vrpn_int32 sender, vrpn_int32 type) {
  if (sender < 0 || sender >= d_dispatcher.numSenders() || type < 0 || type >= d_dispatcher.numTypes()) return -1;
  return isServer() ? d_dispatcher.addDeviceReport(sender, type) : 0;
}

int vrpn_ConnectionImpl::packMessage(vrpn_uint32 len, struct timeval time, vrpn_int32 type, vrpn_int32 sender,
                                     const char* buffer, vrpn_uint32 class_of_service) {
  if (type < 0 || type >= d_dispatcher.numTypes() || sender < 0 || sender >= d_dispatcher.numSenders()) {
    nodvane::writeDiagnosticLinef("vrpn_Connection::pack_message: unknown type %d or sender %d, tossing",
                                  static_cast<int>(type), static_cast<int>(sender));
    return -1;
  }
  // A null buffer is accepted only with a length of 0, the form of a message without payload.
  if (len > vrpn_MAX_OUTGOING_PAYLOAD || (len > 0 && buffer == NULL)) {
    nodvane::writeDiagnosticLinef("vrpn_Connection::pack_message: bad payload (%u bytes), tossing",
                                  static_cast<unsigned>(len));
    return -1;
  }
  ++d_busy;
  // Queued for the links before the local handlers run, so a message that a handler packs in turn
  // is queued after this one. With no links the handlers still get it and the result is 0.
  for (auto& ep : d_endpoints) ep->queue(len, time, type, sender, buffer, class_of_service);
  d_dispatcher.dispatch(type, sender, time, len, buffer);
  --d_busy;
  return 0;
}

// False means that no handler can be on the stack and the object may be deleted at once. True
// means that a packMessage or mainloop call is still running and would return into a destroyed
// object; the wish is then recorded in d_deletePending.
bool vrpn_ConnectionImpl::deleteWhenIdle() {
  if (d_busy == 0) return false;
  d_deletePending = true;
  return true;
}

int vrpn_ConnectionImpl::sendPendingReports() {
  for (auto& ep : d_endpoints) ep->flush();
  return 0;
}

// Connection events go to the local handlers only, with an empty payload; unlike packMessage, this
// queues nothing for the peers.
void vrpn_ConnectionImpl::deliverEvent(vrpn_int32 type) {
  struct timeval now;
  vrpn_gettimeofday(&now, NULL);
  d_dispatcher.dispatch(type, d_control, now, 0, NULL);
}

void vrpn_ConnectionImpl::endpointConnected(vrpn_Endpoint& /*ep*/) {
  ++d_connectedCount;
  if (d_connector) {
    d_connector->clearProblem();
    d_reportedTrouble = false;
  }
  // "First" means that the count went from 0 to 1, so it comes again after all links were lost.
  // Two clients that join and then leave give: first, got, got, dropped, dropped, dropped last.
  if (d_connectedCount == 1) deliverEvent(d_gotFirst);
  deliverEvent(d_got);
}

void vrpn_ConnectionImpl::addEndpoint(vrpn_Socket socket, uint32_t address, uint16_t port, bool connecting,
                                      bool tcpOnly, vrpn_Endpoint::Clock::time_point now) {
  std::unique_ptr<vrpn_Endpoint> ep(
      new vrpn_Endpoint(d_dispatcher, std::move(socket), address, port, connecting, tcpOnly, now));
  // The hooks capture this object, which owns the endpoint through d_endpoints. They are set
  // before the endpoint is stored, and so before its first service call.
  ep->onConnected = [this](vrpn_Endpoint& e) { endpointConnected(e); };
  ep->onForgedReport = [this](vrpn_Endpoint& e, vrpn_int32 sender, vrpn_int32 type) {
    d_forgedReports.count("\"" + std::string(d_dispatcher.typeName(type)) + "\" as \"" +
                          d_dispatcher.senderName(sender) + "\" from " + e.peerText());
  };
  if (!isServer()) {
    // On a client, the link can add names to the local tables. This goes through registerSender
    // and registerType, so a new name is also passed to every stored link.
    ep->registerName = [this](bool isSender, const std::string& name) {
      return isSender ? registerSender(name.c_str()) : registerType(name.c_str());
    };
  }
  // Must stay an append: admit takes the new link from back(), and mainloop tells links that were
  // polled from later ones by their index.
  d_endpoints.push_back(std::move(ep));
}

// Brings the poller's set in line with the sockets as they are now. mainloop calls it before the
// wait and again at the end, when links may have come and gone.
void vrpn_ConnectionImpl::watchAll() {
  d_listener.watch(d_poller);
  if (d_connector) d_connector->watch(d_poller);
  for (auto& ep : d_endpoints) ep->watch(d_poller);
}

void vrpn_ConnectionImpl::removeBroken() {
  for (std::size_t i = 0; i < d_endpoints.size();) {
    if (d_endpoints[i]->state() != vrpn_Endpoint::Broken) {
      ++i;
      continue;
    }
    // Taken out of the list before any handler runs: a message packed by a handler of the dropped
    // event then goes only to the links that remain. The index does not advance, since erasing
    // moves the next link into this place.
    std::unique_ptr<vrpn_Endpoint> ep = std::move(d_endpoints[i]);
    d_endpoints.erase(d_endpoints.begin() + static_cast<std::ptrdiff_t>(i));
    ep->watch(d_poller);  // its closed sockets leave the set's book
    if (isServer()) {
      // A client that simply exits is normal, and so is a peer that never
      // said anything after its cookie (it took no part; there may be
      // thousands); anything else is worth a line, and so is a greeting
      // that was not VRPN's.
      vrpn_Endpoint::LinkBreak why = ep->linkBreak();
      if ((ep->wasConnected() && why != vrpn_Endpoint::LinkBreak::PeerClosed &&
           why != vrpn_Endpoint::LinkBreak::SilentAfterCookie) ||
          why == vrpn_Endpoint::LinkBreak::BadCookie) {
        d_droppedLinks.count(ep->peerText() + ": " + ep->brokenReason());
      }
    } else if (ep->wasConnected()) {
      nodvane::writeDiagnosticLinef("vrpn_Connection: lost connection to %s (%s); retrying every %d s",
                                    d_connector->name().location.c_str(), ep->brokenReason().c_str(),
                                    vrpn_CLIENT_RETRY_MS / 1000);
      // One line per outage: the retries that fail after this stay silent until endpointConnected
      // clears the flag.
      d_reportedTrouble = true;
    } else if (!d_reportedTrouble) {
      nodvane::writeDiagnosticLinef("vrpn_Connection: cannot connect to %s (%s); retrying every %d s",
                                    d_connector->name().location.c_str(), ep->brokenReason().c_str(),
                                    vrpn_CLIENT_RETRY_MS / 1000);
      d_reportedTrouble = true;
    }
    // Only links that endpointConnected counted are taken off again, so the count cannot fall
    // below zero through attempts that never connected. It is lowered before the events, as it is
    // raised before them on connecting.
    if (ep->wasConnected()) {
      --d_connectedCount;
      deliverEvent(d_dropped);
      if (d_connectedCount == 0) deliverEvent(d_droppedLast);
    }
  }
}

int vrpn_ConnectionImpl::mainloop(const struct timeval* timeout) {
  // A handler that calls mainloop returns here at once. A nested turn could erase links from
  // d_endpoints while the outer one is still looping over them.
  if (d_inMainloop) return 0;
  if (!d_okay) return -1;
  d_inMainloop = true;
  ++d_busy;
  vrpn_Endpoint::Clock::time_point now = vrpn_Endpoint::Clock::now();

  // What was packed since the last turn leaves now and does not have to sit through the wait.
  for (auto& ep : d_endpoints) ep->flush();

  if (d_connector) {
    vrpn_ClientConnector::Link link;
    // Polled before the wait as well, so a link that starts here is in the poller's set for this
    // very wait.
    if (d_connector->poll(nullptr, now, !d_endpoints.empty(), &link)) {
      addEndpoint(std::move(link.socket), link.address, link.port, link.connecting, d_connector->name().tcpOnly, now);
    }
  }

  watchAll();
  // The caller's timeval may be unnormalised or absurd: a negative total
  // polls, and at most an hour is waited (in double, so nothing overflows).
  int waitMs = 0;
  if (timeout != NULL) {
    // Rounded up, so a short timeout does not become a busy poll: 1 microsecond gives 1 ms and
    // 1500 give 2 ms. A tv_sec of -1 with a tv_usec of 500000 totals -500 ms and leaves waitMs at
    // 0.
    double ms = std::ceil((static_cast<double>(timeout->tv_sec) * 1e6 + static_cast<double>(timeout->tv_usec)) / 1e3);
    if (ms > 0) waitMs = ms > 3600000.0 ? 3600000 : static_cast<int>(ms);
  }
  d_poller.wait(waitMs);
  // Read again because the wait may have been long; the limits on age and silence below would
  // otherwise be checked against a stale time.
  now = vrpn_Endpoint::Clock::now();

  // Links added from here on were not in the set during the wait, so the poller has no result for
  // them and service gets a null pointer instead. Eviction does not erase, so the indexes below
  // this bound still mean the same links.
  std::size_t polled = d_endpoints.size();
  if (isServer()) {
    std::vector<vrpn_ServerListener::Accepted> accepted;
    std::vector<vrpn_ServerListener::CallBack> callbacks;
    d_listener.poll(d_poller, &accepted, &callbacks);
    admit(accepted, callbacks, now);
  } else {
    vrpn_ClientConnector::Link link;
    if (d_connector->poll(&d_poller, now, !d_endpoints.empty(), &link)) {
      addEndpoint(std::move(link.socket), link.address, link.port, link.connecting, d_connector->name().tcpOnly, now);
    }
  }

  for (std::size_t i = 0; i < d_endpoints.size(); ++i) {
    d_endpoints[i]->service(i < polled ? &d_poller : nullptr, now);
  }
  // A second pass once all links are serviced: what handlers packed meanwhile, for whichever link,
  // is flushed in this same turn.
  for (auto& ep : d_endpoints) {
    ep->checkTimeouts(now);
    ep->flush();
  }
  // After the timeouts, so a link that has just expired goes in this turn too. Messages packed by
  // handlers of the dropped events wait for the next flush.
  removeBroken();
  if (isServer()) {
    d_droppedCallBacks.flush(now);
    d_forgedReports.flush(now);
    d_droppedLinks.flush(now);
  }
  watchAll();
  d_inMainloop = false;
  --d_busy;
  return d_okay ? 0 : -1;
}

void vrpn_ConnectionImpl::admit(std::vector<vrpn_ServerListener::Accepted>& accepted,
                                const std::vector<vrpn_ServerListener::CallBack>& callbacks,
                                vrpn_Endpoint::Clock::time_point now) {
  // Each new link reads at once what its peer sent: a real client's cookie
  // is usually there already, so the link is past it before the next one
  // may evict the oldest links still waiting for theirs. Room is shared out
  // per address (vrpn_AdmissionPolicy).
  for (auto& a : accepted) {
    if (!vrpn_AdmissionPolicy::makeRoom(d_endpoints, a.address, now)) {
      d_listener.refuse(a);
      continue;
    }
    addEndpoint(std::move(a.socket), a.address, a.port, false, true, now);
    d_endpoints.back()->service(nullptr, now);
  }
  for (const auto& cb : callbacks) {
    // mayCallBack comes first: a call-back it gives up is already broken when makeRoom counts the
    // links, so its slot is free. A request skipped here needs no answer, because the client
    // repeats it.
    if (!mayCallBack(cb, now) || !vrpn_AdmissionPolicy::makeRoom(d_endpoints, cb.address, now)) continue;
    std::string error;
    std::optional<vrpn_Socket> s = vrpn_Socket::tcpConnect(cb.address, cb.port, error);
    if (!s) continue;
    addEndpoint(std::move(*s), cb.address, cb.port, true, false, now);
    // Its reports go by UDP: only its stream shows that the peer is there.
    d_endpoints.back()->requireStreamMessage();
  }
}

bool vrpn_ConnectionImpl::mayCallBack(const vrpn_ServerListener::CallBack& cb, vrpn_Endpoint::Clock::time_point now) {
  // The client repeats its request every 2 s until called back: one link
  // per (address, listener port) at a time.
  for (auto& ep : d_endpoints) {
    // A broken link does not block a new call-back. Links the peer opened itself are tcpOnly and
    // are left out, since their port is not that of a lob listener.
    if (ep->state() != vrpn_Endpoint::Broken && !ep->tcpOnly() && ep->peerAddress() == cb.address &&
        ep->peerPort() == cb.port) {
      return false;
    }
  }
  // Our own port on an address of this host is this server: a link to
  // itself, not a client.
  if (cb.port == d_listener.port() && d_hostAddresses.contains(cb.address, now)) {
    d_droppedCallBacks.count(vrpn_Socket::addressText(cb.address) + ", naming this server's own port");
    return false;
  }
  vrpn_Endpoint* giveUp = nullptr;
  // Only picks a candidate and changes nothing, so a refusal by either this or the limiter below
  // leaves every call-back in progress untouched.
  if (vrpn_AdmissionPolicy::callBackRoom(d_endpoints, cb.address, vrpn_MAX_PENDING_CALLBACKS, &giveUp) ==
      vrpn_AdmissionPolicy::Verdict::Refuse) {
    return false;
  }
  // Asked last because a yes is counted against the limits: duplicates and requests without room
  // use up none of the allowance.
  if (!d_callBackLimiter.allow(cb.address, now)) {
    d_droppedCallBacks.count(vrpn_Socket::addressText(cb.address));
    return false;
  }
  // Null when there was room anyway. The older call-back is broken only now that no check in this
  // method can still turn the new one down.
  if (giveUp != nullptr) {
    giveUp->fail(vrpn_Endpoint::LinkBreak::Evicted, "call back given up for one to an address with fewer in progress");
  }
  return true;
}
