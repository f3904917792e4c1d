// vrpn_TranslationTable: a peer's ids (senders or types) -> our local ids,
// filled from the peer's descriptions.
//
// A name we do not know locally is remembered (within a byte budget) and
// resolved when the same name is registered locally later, so a peer that
// describes names cannot make us register them. Pure.

#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "vrpn/wire/vrpn_Types.h"

class vrpn_TranslationTable {
 public:
  // capacity: remote ids 0..capacity-1; unknownNameBudget: bytes of names
  // kept while unresolved.
  vrpn_TranslationTable(vrpn_int32 capacity, std::size_t unknownNameBudget);

  enum SetResult { Ok, IdOutOfRange, BudgetExceeded };
  // localId -1 = not known locally (yet). Re-describing an id replaces it.
  SetResult set(vrpn_int32 remoteId, const std::string& name, vrpn_int32 localId);
  // Local id for a remote id, -1 when not (yet) known.
  vrpn_int32 lookup(vrpn_int32 remoteId) const;
  // A name was registered locally: entries waiting for it now map to localId.
  void resolve(const std::string& name, vrpn_int32 localId);
  void clear();
  vrpn_int32 capacity() const { return d_capacity; }

 private:
  struct Entry {
    vrpn_int32 local = -1;
    std::string pendingName;  // only while local == -1
  };
  std::vector<Entry> d_entries;
  vrpn_int32 d_capacity;
  std::size_t d_budget;
  std::size_t d_pendingBytes;
};
