/*
 * Public face of a connection: most methods forward to the vrpn_ConnectionImpl it owns, and what
 * is added here is lifetime and sharing. The factories wrap an implementation in a connection that
 * holds one reference, and client connections are also entered in a registry by location so that
 * later callers get the same object. When the count reaches zero the object deletes itself, at
 * once or, if one of its callbacks is running, at the end of the mainloop() or pack_message() call
 * around it.
 */
#include "vrpn_Connection.h"

#include <map>
#include <optional>
#include <string>

#include "base/Diagnostics.h"
#include "vrpn/net/vrpn_ConnectionImpl.h"
#include "vrpn/wire/vrpn_ServiceName.h"

namespace {
// Client connections by location, so devices naming the same server share
// one link (as VRPN's connection manager does). Not thread-safe.
std::map<std::string, vrpn_Connection*>& clientRegistry() {
  static std::map<std::string, vrpn_Connection*> registry;
  return registry;
}
}  // namespace

vrpn_ConnectionImpl& vrpn_ConnectionImpl::of(const vrpn_Connection& c) { return *c.d_impl; }

vrpn_Connection* vrpn_ConnectionImpl::wrap(std::unique_ptr<vrpn_ConnectionImpl> impl) {
  vrpn_Connection* c = new vrpn_Connection(std::move(impl));
  // The constructor starts the count at 0, so this is the caller's reference, to be given back
  // with removeReference().
  c->addReference();
  return c;
}

vrpn_Connection::vrpn_Connection(std::unique_ptr<vrpn_ConnectionImpl> impl)
    : d_impl(std::move(impl)), d_references(0) {}

vrpn_Connection::~vrpn_Connection() {
  // The registry holds plain pointers and no references, so an entry must go with its connection
  // or a later lookup would return a dangling one. Matching by pointer rather than location spares
  // a newer connection that has taken over the same location.
  std::map<std::string, vrpn_Connection*>& registry = clientRegistry();
  for (auto it = registry.begin(); it != registry.end();) {
    if (it->second == this)
      it = registry.erase(it);
    else
      ++it;
  }
}

int vrpn_Connection::mainloop(const struct timeval* timeout) {
  int result = d_impl->mainloop(timeout);
  // Its last reference went inside one of its own callbacks.
  if (d_impl->deleteDue()) {
    // The result is already in a local, and no member may be touched after this. The caller's
    // pointer is dead too, although the return value is an ordinary 0.
    delete this;
    return 0;
  }
  return result;
}

vrpn_bool vrpn_Connection::doing_okay() const { return d_impl->doingOkay(); }

vrpn_bool vrpn_Connection::connected() const { return d_impl->connected(); }

vrpn_int32 vrpn_Connection::register_sender(const char* name) { return d_impl->registerSender(name); }

vrpn_int32 vrpn_Connection::register_message_type(const char* name) { return d_impl->registerType(name); }

int vrpn_Connection::register_device_report(vrpn_int32 sender, vrpn_int32 type) {
  return d_impl->registerDeviceReport(sender, type);
}

int vrpn_Connection::register_handler(vrpn_int32 type, vrpn_MESSAGEHANDLER handler, void* userdata, vrpn_int32 sender) {
  return d_impl->dispatcher().addHandler(type, handler, userdata, sender);
}

int vrpn_Connection::unregister_handler(vrpn_int32 type, vrpn_MESSAGEHANDLER handler, void* userdata,
                                        vrpn_int32 sender) {
  return d_impl->dispatcher().removeHandler(type, handler, userdata, sender);
}

int vrpn_Connection::pack_message(vrpn_uint32 len, struct timeval time, vrpn_int32 type, vrpn_int32 sender,
                                  const char* buffer, vrpn_uint32 class_of_service) {
  int result = d_impl->packMessage(len, time, type, sender, buffer, class_of_service);
  // Local handlers run inside packMessage(), so the last reference can go here just as in
  // mainloop().
  if (d_impl->deleteDue()) {
    delete this;
    return 0;
  }
  return result;
}

int vrpn_Connection::send_pending_reports() { return d_impl->sendPendingReports(); }

const char* vrpn_Connection::sender_name(vrpn_int32 sender) { return d_impl->dispatcher().senderName(sender); }

const char* vrpn_Connection::message_type_name(vrpn_int32 type) { return d_impl->dispatcher().typeName(type); }

void vrpn_Connection::addReference() { ++d_references; }

// Dropping the last reference inside a callback must not free the object, because the
// implementation's own frames are still on the stack. deleteWhenIdle() then returns true, and the
// enclosing call deletes the connection once deleteDue() says so. Otherwise it is deleted here,
// and the caller must not use it again.
void vrpn_Connection::removeReference() {
  --d_references;
  if (d_references > 0) return;
  // Inside one of its own callbacks: deleted when that call returns.
  if (!d_impl->deleteWhenIdle()) delete this;
}

vrpn_Connection* vrpn_create_server_connection(const char* cname, const char* /*local_in_logfile_name*/,
                                               const char* /*local_out_logfile_name*/) {
  return vrpn_ConnectionImpl::wrap(vrpn_ConnectionImpl::createServer(cname));
}

vrpn_Connection* vrpn_create_server_connection(unsigned short listen_port_no, const char* /*local_in*/,
                                               const char* /*local_out*/, const char* NIC_NAME) {
  return vrpn_ConnectionImpl::wrap(vrpn_ConnectionImpl::createServer(NIC_NAME, listen_port_no));
}

vrpn_Connection* vrpn_get_connection_by_name(const char* cname, const char* /*local_in_logfile_name*/,
                                             const char* /*local_out_logfile_name*/,
                                             const char* /*remote_in_logfile_name*/,
                                             const char* /*remote_out_logfile_name*/, const char* /*NIC_IPaddress*/,
                                             bool force_connection) {
  std::string error;
  std::optional<vrpn_ServiceName> parsed = vrpn_ServiceName::parseClient(cname, error);
  if (!parsed) {
    nodvane::writeDiagnosticLinef("vrpn_get_connection_by_name: %s", error.c_str());
    return NULL;
  }
  const vrpn_ServiceName& name = *parsed;
  if (!force_connection) {
    auto it = clientRegistry().find(name.location);
    // A connection whose deletion is pending is still in the registry until its destructor runs.
    // Handing it out would leave the caller with a pointer that dies when the running callback's
    // call returns, so a new one is made instead.
    if (it != clientRegistry().end() && !vrpn_ConnectionImpl::of(*it->second).deletePending()) {
      it->second->addReference();
      return it->second;
    }
  }
  vrpn_Connection* c = vrpn_ConnectionImpl::wrap(vrpn_ConnectionImpl::createClient(name));
  // Replaces an entry whose connection is about to be deleted. A forced connection is not entered,
  // so later callers never share it.
  if (!force_connection) clientRegistry()[name.location] = c;
  return c;
}

unsigned short vrpn_server_listen_port(const vrpn_Connection* c) {
  return c == NULL ? 0 : vrpn_ConnectionImpl::of(*c).listenPort();
}

int vrpn_connection_wait_descriptor(const vrpn_Connection* c) {
  return c == NULL ? -1 : vrpn_ConnectionImpl::of(*c).waitDescriptor();
}
