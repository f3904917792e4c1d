/*
 * Maps remote ids, used as vector indexes, to local ids and keeps unknown names until resolve()
 * supplies an id; d_pendingBytes must stay equal to the summed lengths of all pendingName strings.
 */
#include "vrpn/wire/vrpn_TranslationTable.h"

vrpn_TranslationTable::vrpn_TranslationTable(vrpn_int32 capacity, std::size_t unknownNameBudget)
    : d_capacity(capacity), d_budget(unknownNameBudget), d_pendingBytes(0) {}

vrpn_TranslationTable::SetResult vrpn_TranslationTable::set(vrpn_int32 remoteId, const std::string& name,
                                                            vrpn_int32 localId) {
  if (remoteId < 0 || remoteId >= d_capacity) return IdOutOfRange;
  std::size_t index = static_cast<std::size_t>(remoteId);
  if (index >= d_entries.size()) d_entries.resize(index + 1);
  Entry& e = d_entries[index];
  // The replaced name's bytes are credited first: with a budget of 100, 90 pending and an old name
  // of 30, a new name of 40 just fits. A refusal leaves the old entry as it was.
  std::size_t without = d_pendingBytes - e.pendingName.size();
  if (localId < 0 && without + name.size() > d_budget) return BudgetExceeded;
  d_pendingBytes = without;
  e.local = localId;
  e.pendingName.clear();
  if (localId < 0) {
    e.pendingName = name;
    d_pendingBytes += name.size();
  }
  return Ok;
}

vrpn_int32 vrpn_TranslationTable::lookup(vrpn_int32 remoteId) const {
  if (remoteId < 0 || static_cast<std::size_t>(remoteId) >= d_entries.size()) return -1;
  return d_entries[static_cast<std::size_t>(remoteId)].local;
}

void vrpn_TranslationTable::resolve(const std::string& name, vrpn_int32 localId) {
  if (d_pendingBytes == 0) return;
  for (Entry& e : d_entries) {
    // The loop goes on after a match, since a peer may describe one name under several ids.
    if (e.local < 0 && e.pendingName == name) {
      d_pendingBytes -= e.pendingName.size();
      e.pendingName.clear();
      e.local = localId;
    }
  }
}

void vrpn_TranslationTable::clear() {
  d_entries.clear();
  d_pendingBytes = 0;
}
