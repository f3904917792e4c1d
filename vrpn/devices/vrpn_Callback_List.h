// vrpn_Callback_List: the list of (userdata, handler) pairs a remote device
// calls for each decoded report, as VRPN's template of the same name.
//
// Threading: one thread, the device's. Handlers may register or unregister
// handlers (including themselves) while the list is being called; a handler
// removed during a call is not called afterwards, one added during a call
// is called from the next report on.

#pragma once
#include <cstddef>
#include <vector>

#include "vrpn_Shared.h"

template <class CALLBACK_STRUCT>
class vrpn_Callback_List {
 public:
  typedef void(VRPN_CALLBACK* HANDLER_TYPE)(void* userdata, const CALLBACK_STRUCT info);

  // Returns 0, or -1 for a NULL handler. The same pair may be added twice
  // (it is then called twice), as VRPN allows.
  int register_handler(void* userdata, HANDLER_TYPE handler) {
    if (handler == NULL) return -1;
    d_entries.push_back(Entry{userdata, handler});
    return 0;
  }

  // Removes the first registration of this pair; -1 when there is none.
  int unregister_handler(void* userdata, HANDLER_TYPE handler) {
    for (std::size_t i = 0; i < d_entries.size(); ++i) {
      if (d_entries[i].handler == handler && d_entries[i].userdata == userdata) {
        if (d_calling > 0) {
          d_entries[i].handler = NULL;  // compacted when the outermost call ends
          d_dirty = true;
        } else {
          d_entries.erase(d_entries.begin() + static_cast<std::ptrdiff_t>(i));
        }
        return 0;
      }
    }
    return -1;
  }

  void call_handlers(const CALLBACK_STRUCT& info) {
    ++d_calling;
    const std::size_t n = d_entries.size();  // handlers added now wait for the next report
    for (std::size_t i = 0; i < n && i < d_entries.size(); ++i) {
      HANDLER_TYPE h = d_entries[i].handler;
      if (h != NULL) h(d_entries[i].userdata, info);
    }
    if (--d_calling == 0 && d_dirty) {
      std::vector<Entry> kept;
      for (const Entry& e : d_entries) {
        if (e.handler != NULL) kept.push_back(e);
      }
      d_entries.swap(kept);
      d_dirty = false;
    }
  }

  std::size_t size() const {
    std::size_t n = 0;
    for (const Entry& e : d_entries) n += e.handler != NULL ? 1 : 0;
    return n;
  }

 private:
  struct Entry {
    void* userdata;
    HANDLER_TYPE handler;
  };
  std::vector<Entry> d_entries;
  int d_calling = 0;
  bool d_dirty = false;
};
