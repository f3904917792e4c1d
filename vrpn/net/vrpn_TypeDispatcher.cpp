/*
 * Maps names to dense ids and calls the handlers registered under a type id. Names are only ever
 * appended, so an id stays a valid index into its table, and d_handlers grows along with d_types.
 * Handlers are told apart by a serial number, which lets dispatch() work from copies of the lists
 * while handlers change the originals.
 */
#include "vrpn/net/vrpn_TypeDispatcher.h"

#include <algorithm>
#include <cstring>

vrpn_TypeDispatcher::vrpn_TypeDispatcher() : d_nextSerial(1) {}

vrpn_int32 vrpn_TypeDispatcher::add(std::vector<std::string>& names, std::unordered_map<std::string, vrpn_int32>& index,
                                    int limit, const char* name, bool* isNew) {
  if (isNew) *isNew = false;
  if (name == NULL) return -1;
  // The scan is bounded, so a name without a terminator is not read past vrpn_CNAME_LENGTH.
  // Over-long names are refused rather than cut, since two of them could otherwise end up sharing
  // an id.
  std::size_t n = strnlen(name, vrpn_CNAME_LENGTH);
  if (n == 0 || n > vrpn_MAX_NAME_CHARS) return -1;
  std::string key(name, n);
  auto it = index.find(key);
  // A known name is found before the limit is checked, so it still gets its id when the table is
  // full.
  if (it != index.end()) return it->second;
  if (static_cast<int>(names.size()) >= limit) return -1;
  vrpn_int32 id = static_cast<vrpn_int32>(names.size());
  names.push_back(key);
  index.emplace(key, id);
  if (isNew) *isNew = true;
  return id;
}

vrpn_int32 vrpn_TypeDispatcher::addSender(const char* name, bool* isNew) {
  return add(d_senders, d_senderIndex, vrpn_CONNECTION_MAX_SENDERS, name, isNew);
}

vrpn_int32 vrpn_TypeDispatcher::addType(const char* name, bool* isNew) {
  vrpn_int32 id = add(d_types, d_typeIndex, vrpn_CONNECTION_MAX_TYPES, name, isNew);
  // Keeps one handler list per type, which listFor() relies on when it checks against numTypes()
  // only. The resize may move the lists, so a pointer from listFor() must not be held across
  // addType().
  if (id >= 0 && d_handlers.size() < d_types.size()) d_handlers.resize(d_types.size());
  return id;
}

vrpn_int32 vrpn_TypeDispatcher::findSender(const std::string& name) const {
  auto it = d_senderIndex.find(name);
  return it == d_senderIndex.end() ? -1 : it->second;
}

vrpn_int32 vrpn_TypeDispatcher::findType(const std::string& name) const {
  auto it = d_typeIndex.find(name);
  return it == d_typeIndex.end() ? -1 : it->second;
}

const char* vrpn_TypeDispatcher::senderName(vrpn_int32 id) const {
  if (id < 0 || id >= numSenders()) return NULL;
  return d_senders[static_cast<std::size_t>(id)].c_str();
}

const char* vrpn_TypeDispatcher::typeName(vrpn_int32 id) const {
  if (id < 0 || id >= numTypes()) return NULL;
  return d_types[static_cast<std::size_t>(id)].c_str();
}

std::vector<vrpn_TypeDispatcher::Handler>* vrpn_TypeDispatcher::listFor(vrpn_int32 type) {
  if (type == vrpn_ANY_TYPE) return &d_anyTypeHandlers;
  if (type < 0 || type >= numTypes()) return nullptr;
  return &d_handlers[static_cast<std::size_t>(type)];
}

int vrpn_TypeDispatcher::addDeviceReport(vrpn_int32 sender, vrpn_int32 type) {
  if (sender < 0 || sender >= numSenders() || type < 0 || type >= numTypes()) return -1;
  d_deviceReports.insert(reportKey(sender, type));
  return 0;
}

int vrpn_TypeDispatcher::addHandler(vrpn_int32 type, vrpn_MESSAGEHANDLER handler, void* userdata, vrpn_int32 sender) {
  std::vector<Handler>* list = listFor(type);
  if (list == nullptr || handler == NULL) return -1;
  if (sender != vrpn_ANY_SENDER && (sender < 0 || sender >= numSenders())) return -1;
  // Duplicates are accepted: the same handler added twice is called twice and needs two removals,
  // as removeHandler() erases the first match only.
  list->push_back(Handler{d_nextSerial++, handler, userdata, sender});
  return 0;
}

int vrpn_TypeDispatcher::removeHandler(vrpn_int32 type, vrpn_MESSAGEHANDLER handler, void* userdata,
                                       vrpn_int32 sender) {
  std::vector<Handler>* list = listFor(type);
  if (list == nullptr) return -1;
  auto it = std::find_if(list->begin(), list->end(), [&](const Handler& h) {
    return h.handler == handler && h.userdata == userdata && h.sender == sender;
  });
  if (it == list->end()) return -1;
  list->erase(it);
  return 0;
}

// Looks the list up afresh by serial, because the handler just called may have erased entries or
// moved the lists. Comparing serials also tells a removed handler from an identical one added
// again.
bool vrpn_TypeDispatcher::stillRegistered(vrpn_int32 type, unsigned long serial) {
  std::vector<Handler>* list = listFor(type);
  if (list == nullptr) return false;
  for (const Handler& h : *list) {
    if (h.serial == serial) return true;
  }
  return false;
}

int vrpn_TypeDispatcher::dispatch(vrpn_int32 type, vrpn_int32 sender, struct timeval time, vrpn_uint32 len,
                                  const char* buffer) {
  if (type < 0 || type >= numTypes()) return 0;
  vrpn_HANDLERPARAM p;
  p.type = type;
  p.sender = sender;
  p.msg_time = time;
  p.payload_len = static_cast<vrpn_int32>(len);
  p.buffer = buffer;
  int result = 0;
  const vrpn_int32 lists[2] = {type, vrpn_ANY_TYPE};
  for (vrpn_int32 which : lists) {
    // A snapshot, because handlers may change the lists while being called.
    std::vector<Handler> snapshot = *listFor(which);
    for (const Handler& h : snapshot) {
      // A handler registered for sender 2 is skipped for a message from sender 3; one for
      // vrpn_ANY_SENDER takes both.
      if (h.sender != vrpn_ANY_SENDER && h.sender != sender) continue;
      if (!stillRegistered(which, h.serial)) continue;
      // A non-zero result is remembered but does not stop the loop, so one failing handler cannot
      // keep the message from the others.
      if (h.handler(h.userdata, p) != 0) result = -1;
    }
  }
  return result;
}
