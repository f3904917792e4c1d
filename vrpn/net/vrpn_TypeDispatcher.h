// vrpn_TypeDispatcher: the local names (senders and message types) of one
// connection and the handlers registered for them.
//
// Ids are dense, in registration order, from 0; they never change for the
// life of the connection. Dispatch is re-entrant: a handler may register or
// unregister handlers (and names) while being called; a handler removed
// during a dispatch is not called afterwards, one added is called from the
// next dispatch on. Single-threaded.

#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vrpn/common/vrpn_ConnectionTypes.h"
#include "vrpn/wire/vrpn_WireConstants.h"

class vrpn_TypeDispatcher {
 public:
  vrpn_TypeDispatcher();

  // Returns the id of `name`, registering it if new (isNew tells which).
  // -1 for NULL, empty or over-long (more than vrpn_MAX_NAME_CHARS = 95
  // characters) names, or a full table.
  vrpn_int32 addSender(const char* name, bool* isNew = nullptr);
  vrpn_int32 addType(const char* name, bool* isNew = nullptr);
  // -1 when unknown.
  vrpn_int32 findSender(const std::string& name) const;
  vrpn_int32 findType(const std::string& name) const;

  vrpn_int32 numSenders() const { return static_cast<vrpn_int32>(d_senders.size()); }
  vrpn_int32 numTypes() const { return static_cast<vrpn_int32>(d_types.size()); }
  // NULL for ids out of range.
  const char* senderName(vrpn_int32 id) const;
  const char* typeName(vrpn_int32 id) const;

  // Reports of a local device: messages of `type` that the device `sender`
  // sends itself (a tracker's poses, an analog device's channels, a pong).
  // A peer's message with such a pair speaks as the local device and is
  // dropped by the endpoint that reads it. A pair stays marked for the
  // dispatcher's life. -1 for ids out of range.
  int addDeviceReport(vrpn_int32 sender, vrpn_int32 type);
  bool isDeviceReport(vrpn_int32 sender, vrpn_int32 type) const {
    return !d_deviceReports.empty() && d_deviceReports.count(reportKey(sender, type)) != 0;
  }

  int addHandler(vrpn_int32 type, vrpn_MESSAGEHANDLER handler, void* userdata, vrpn_int32 sender);
  int removeHandler(vrpn_int32 type, vrpn_MESSAGEHANDLER handler, void* userdata, vrpn_int32 sender);

  // Calls every handler for (type, sender): first those of `type`, then the
  // vrpn_ANY_TYPE ones, each list in registration order. Returns 0, or -1 if
  // any handler returned non-zero (all matching handlers are still called).
  int dispatch(vrpn_int32 type, vrpn_int32 sender, struct timeval time, vrpn_uint32 len, const char* buffer);

 private:
  struct Handler {
    unsigned long serial;
    vrpn_MESSAGEHANDLER handler;
    void* userdata;
    vrpn_int32 sender;
  };
  static vrpn_int32 add(std::vector<std::string>& names, std::unordered_map<std::string, vrpn_int32>& index, int limit,
                        const char* name, bool* isNew);
  static uint64_t reportKey(vrpn_int32 sender, vrpn_int32 type) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(sender)) << 32) | static_cast<uint32_t>(type);
  }
  std::vector<Handler>* listFor(vrpn_int32 type);
  bool stillRegistered(vrpn_int32 type, unsigned long serial);

  std::vector<std::string> d_senders;
  std::vector<std::string> d_types;
  std::unordered_map<std::string, vrpn_int32> d_senderIndex;
  std::unordered_map<std::string, vrpn_int32> d_typeIndex;
  std::vector<std::vector<Handler>> d_handlers;  // per type id
  std::vector<Handler> d_anyTypeHandlers;
  std::unordered_set<uint64_t> d_deviceReports;
  unsigned long d_nextSerial;
};
