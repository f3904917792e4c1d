#pragma once
// The LD_PRELOAD list that puts the cwiid double (tests/support/cwiid_double)
// in front of libcwiid in a child program: in the Asan build after the
// sanitizer runtime, which must come first. Needs the definitions of
// nodvane_cwiid_double_location.
#include <string>

inline std::string cwiidDoublePreload() {
  const std::string asan = NODVANE_ASAN_RUNTIME;
  return asan.empty() ? std::string(NODVANE_CWIID_DOUBLE_PATH) : asan + ":" + NODVANE_CWIID_DOUBLE_PATH;
}
