#include "wiimote/WiiMoteBackendChoice.h"

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "wiimote/CwiidBackend.h"
#include "wiimote/ReplayBackend.h"
#include "wiimote/SimBackend.h"

std::unique_ptr<WiiMoteBackend> WiiMoteBackendChoice::fromValue(const char* value, unsigned which, bool useMS,
                                                                bool useIR, const char* bdaddr, std::string& error) {
  error.clear();
  if (!value || !*value || !std::strcmp(value, "cwiid"))
    return std::make_unique<CwiidBackend>(which, useMS, useIR, bdaddr);
  if (!std::strcmp(value, "sim")) return std::make_unique<SimBackend>(SimBackend::optionsFromEnvironment(std::cerr));
  if (!std::strncmp(value, "replay:", 7)) {
    const std::string path = value + 7;
    if (path.empty()) {
      error = "NODVANE_WIIMOTE=replay: needs a file name (replay:PATH)";
      return nullptr;
    }
    auto replay = std::make_unique<ReplayBackend>(ReplayBackend::optionsFromEnvironment(path, std::cerr));
    std::string why;
    if (!replay->isOpen(why)) {
      error = "cannot read the Wii Remote recording \"" + path + "\": " + why;
      return nullptr;
    }
    return replay;
  }
  error = "unknown NODVANE_WIIMOTE value \"" + std::string(value) + "\" (use cwiid, sim or replay:PATH)";
  return nullptr;
}

std::unique_ptr<WiiMoteBackend> WiiMoteBackendChoice::fromEnvironment(unsigned which, bool useMS, bool useIR,
                                                                      const char* bdaddr, std::string& error) {
  return fromValue(std::getenv("NODVANE_WIIMOTE"), which, useMS, useIR, bdaddr, error);
}
