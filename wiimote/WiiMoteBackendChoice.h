// Picks the Wii Remote backend from the NODVANE_WIIMOTE environment variable:
// "cwiid" (or unset: the real remote), "sim", "replay:PATH".

#pragma once
#include <memory>
#include <string>

#include "wiimote/WiiMoteBackend.h"

class WiiMoteBackendChoice {
 public:
  // The backend for `value` (NULL or empty means "cwiid"), or NULL with a
  // one-line reason in `error` for an unknown value or an unreadable
  // recording. The other arguments are the device's constructor flags.
  static std::unique_ptr<WiiMoteBackend> fromValue(const char* value, unsigned which, bool useMS, bool useIR,
                                                   const char* bdaddr, std::string& error);
  // Same, for the value of NODVANE_WIIMOTE.
  static std::unique_ptr<WiiMoteBackend> fromEnvironment(unsigned which, bool useMS, bool useIR, const char* bdaddr,
                                                         std::string& error);
};
