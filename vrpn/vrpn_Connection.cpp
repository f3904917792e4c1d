/*
 * Forwards the public connection API to the vrpn_ConnectionImpl held in d_impl, leaving the
 * reference count as the one piece of state handled here. Polling, sending and name registration
 * go to the impl itself, while handler registration and name lookups go to its dispatcher. The
 * free functions create connections through the impl's static factories, which hand back a raw
 * pointer with one reference already taken. From there addReference and removeReference decide its
 * lifetime.
 */
#include "vrpn_Connection.h"

#include "vrpn/net/vrpn_ConnectionImpl.h"

// The impl's constructor registers this name as a sender and the four below as message types, so a
// handler for a connection event gets its id by registering the same string.
const char* vrpn_CONTROL = "VRPN Control";
const char* vrpn_got_first_connection = "VRPN_Connection_Got_First_Connection";
const char* vrpn_got_connection = "VRPN_Connection_Got_Connection";
const char* vrpn_dropped_connection = "VRPN_Connection_Dropped_Connection";
const char* vrpn_dropped_last_connection = "VRPN_Connection_Dropped_Last_Connection";

vrpn_Connection::vrpn_Connection(std::unique_ptr<vrpn_ConnectionImpl> impl)
    : d_impl(std::move(impl)), d_references(0) {}

// Defined here because unique_ptr needs the complete vrpn_ConnectionImpl to delete it, and the
// public header only forward-declares that class.
vrpn_Connection::~vrpn_Connection() = default;

int vrpn_Connection::mainloop(const struct timeval* timeout) { return d_impl->mainloop(timeout); }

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
  return d_impl->packMessage(len, time, type, sender, buffer, class_of_service);
}

int vrpn_Connection::send_pending_reports() { return d_impl->sendPendingReports(); }

const char* vrpn_Connection::sender_name(vrpn_int32 sender) { return d_impl->dispatcher().senderName(sender); }

const char* vrpn_Connection::message_type_name(vrpn_int32 type) { return d_impl->dispatcher().typeName(type); }

void vrpn_Connection::addReference() { ++d_references; }

void vrpn_Connection::removeReference() {
  --d_references;
  // Going from 2 to 1 stops here; going from 1 to 0 leads on to deletion, so the caller must not
  // use its pointer afterwards.
  if (d_references > 0) return;
  // Inside one of its own callbacks: deleted when that call returns.
  if (!d_impl->deleteWhenIdle()) delete this;
}

vrpn_Connection* vrpn_create_server_connection(const char* cname, const char* /*local_in_logfile_name*/,
                                               const char* /*local_out_logfile_name*/) {
  return vrpn_ConnectionImpl::createServer(cname);
}

vrpn_Connection* vrpn_create_server_connection(unsigned short listen_port_no, const char* /*local_in*/,
                                               const char* /*local_out*/, const char* NIC_NAME) {
  // createServer takes the interface name first and the port second, the reverse of the order
  // here.
  return vrpn_ConnectionImpl::createServer(NIC_NAME, listen_port_no);
}

vrpn_Connection* vrpn_get_connection_by_name(const char* cname, const char* /*local_in_logfile_name*/,
                                             const char* /*local_out_logfile_name*/,
                                             const char* /*remote_in_logfile_name*/,
                                             const char* /*remote_out_logfile_name*/, const char* /*NIC_IPaddress*/,
                                             bool force_connection) {
  return vrpn_ConnectionImpl::getClient(cname, force_connection);
}

unsigned short vrpn_server_listen_port(const vrpn_Connection* c) {
  // of() dereferences its argument, so NULL has to be caught first.
  return c == NULL ? 0 : vrpn_ConnectionImpl::of(*c).listenPort();
}

int vrpn_connection_wait_descriptor(const vrpn_Connection* c) {
  // poll(2) skips entries with a negative descriptor, so a caller can add this -1 to its set
  // unchanged.
  return c == NULL ? -1 : vrpn_ConnectionImpl::of(*c).waitDescriptor();
}
