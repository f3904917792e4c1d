#include "vrpn_BaseClass.h"

#include <cstdlib>
#include <cstring>

#include "base/Diagnostics.h"

namespace {

// The device part of a name: without a leading '*', up to the last '@'.
char* copy_service_name(const char* name) {
  if (name == NULL) name = "";
  if (name[0] == '*') ++name;
  const char* at = std::strrchr(name, '@');
  std::size_t n = at != NULL ? static_cast<std::size_t>(at - name) : std::strlen(name);
  char* out = static_cast<char*>(std::malloc(n + 1));
  if (out == NULL) return NULL;
  std::memcpy(out, name, n);
  out[n] = '\0';
  return out;
}

}  // namespace

vrpn_BaseClass::vrpn_BaseClass(const char* name, vrpn_Connection* c) {
  // With several device kinds in one object, the first constructor to run
  // decides the name and the connection for all of them.
  if (d_servicename != NULL) return;
  d_servicename = copy_service_name(name);
  if (c != NULL) {
    d_connection = c;
    c->addReference();
    return;
  }
  const char* n = name != NULL ? name : "";
  if (n[0] == '*') ++n;
  if (std::strchr(n, '@') != NULL) {
    d_connection = vrpn_get_connection_by_name(n);  // holds a reference for us
    if (d_connection == NULL) {
      nodvane::writeDiagnosticLinef("vrpn_BaseClass: can't open a connection for \"%s\"", n);
    }
  } else {
    nodvane::writeDiagnosticLinef(
        "vrpn_BaseClass: no connection for \"%s\" (give a connection, or name the device as "
        "Device@host)",
        n);
  }
}

vrpn_BaseClass::~vrpn_BaseClass() {}

int vrpn_BaseClass::register_senders() {
  if (d_connection == NULL) return -1;
  d_sender_id = d_connection->register_sender(d_servicename);
  if (d_sender_id < 0) {
    nodvane::writeDiagnosticLinef("vrpn_BaseClass: can't register device name \"%s\" (at most %d characters)",
                                  d_servicename != NULL ? d_servicename : "", vrpn_MAX_NAME_CHARS);
    return -1;
  }
  return 0;
}

int vrpn_BaseClass::init() {
  if (d_connection == NULL) return -1;
  if (register_senders() != 0) return -1;
  if (register_types() != 0) {
    nodvane::writeDiagnosticLinef("vrpn_BaseClass: can't register message types for \"%s\"", d_servicename);
    return -1;
  }
  d_text_message_id = d_connection->register_message_type("vrpn_Base text_message");
  d_ping_message_id = d_connection->register_message_type("vrpn_Base ping_message");
  d_pong_message_id = d_connection->register_message_type("vrpn_Base pong_message");
  if (d_text_message_id < 0 || d_ping_message_id < 0 || d_pong_message_id < 0) {
    nodvane::writeDiagnosticLinef("vrpn_BaseClass: can't register the base message types for \"%s\"", d_servicename);
    return -1;
  }
  // A device answers pings with pongs; clients send pings and text messages.
  d_connection->register_device_report(d_sender_id, d_pong_message_id);
  return 0;
}
