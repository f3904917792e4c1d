/*
 * Creates connections whose dispatcher holds the local names and handlers, and delivers each
 * accepted message to those handlers before packMessage returns. The factories go through wrap, so
 * a connection leaves here with its event names registered and one reference counted.
 */
#include "vrpn_ConnectionImpl.h"

vrpn_ConnectionImpl::vrpn_ConnectionImpl() : d_okay(true), d_listenPort(0) {
  d_dispatcher.addSender(vrpn_CONTROL);
  d_dispatcher.addType(vrpn_got_first_connection);
  d_dispatcher.addType(vrpn_got_connection);
  d_dispatcher.addType(vrpn_dropped_connection);
  d_dispatcher.addType(vrpn_dropped_last_connection);
}

vrpn_ConnectionImpl::~vrpn_ConnectionImpl() = default;

// Takes the count from 0 to 1, so the caller owes one removeReference.
vrpn_Connection* vrpn_ConnectionImpl::wrap(std::unique_ptr<vrpn_ConnectionImpl> impl) {
  vrpn_Connection* c = new vrpn_Connection(std::move(impl));
  c->addReference();
  return c;
}

vrpn_Connection* vrpn_ConnectionImpl::createServer(const char* /*cname*/) {
  return wrap(std::unique_ptr<vrpn_ConnectionImpl>(new vrpn_ConnectionImpl()));
}

vrpn_Connection* vrpn_ConnectionImpl::createServer(const char* /*nic*/, unsigned short /*port*/) {
  return wrap(std::unique_ptr<vrpn_ConnectionImpl>(new vrpn_ConnectionImpl()));
}

vrpn_Connection* vrpn_ConnectionImpl::getClient(const char* /*cname*/, bool /*force*/) {
  return wrap(std::unique_ptr<vrpn_ConnectionImpl>(new vrpn_ConnectionImpl()));
}

int vrpn_ConnectionImpl::mainloop(const struct timeval* /*timeout*/) { return d_okay ? 0 : -1; }

bool vrpn_ConnectionImpl::connected() const { return false; }

vrpn_int32 vrpn_ConnectionImpl::registerSender(const char* name) { return d_dispatcher.addSender(name); }

vrpn_int32 vrpn_ConnectionImpl::registerType(const char* name) { return d_dispatcher.addType(name); }

int vrpn_ConnectionImpl::packMessage(vrpn_uint32 len, struct timeval time, vrpn_int32 type, vrpn_int32 sender,
                                     const char* buffer, vrpn_uint32 /*class_of_service*/) {
  // With 4 types registered, ids 0 to 3 pass and 4 fails. vrpn_ANY_TYPE is -1, so it is refused
  // here although handlers may register with it.
  if (type < 0 || type >= d_dispatcher.numTypes()) return -1;
  if (sender < 0 || sender >= d_dispatcher.numSenders()) return -1;
  // An empty message may come with a NULL buffer; a length without bytes is refused before a
  // handler sees it.
  if (len > 0 && buffer == NULL) return -1;
  d_dispatcher.dispatch(type, sender, time, len, buffer);
  return 0;
}

int vrpn_ConnectionImpl::sendPendingReports() { return 0; }
