/*
 * Moves a TrackerConfig between a file and memory through the stream operators, and turns each
 * failure into a diagnostic line, an alert and an empty or false result, so the caller needs to
 * report nothing more.
 */
#include "gui/ConfigFiles.h"

#include <FL/fl_ask.H>

#include <exception>
#include <istream>
#include <sstream>

#include "base/Diagnostics.h"
#include "base/RegularFile.h"
#include "config/ConfigFile.h"
#include "gui/replaceFile.h"

std::optional<TrackerConfig> loadConfigFile(const std::string& path) {
  nodvane::RegularFile file(path);
  if (!file.isOpen()) {
    nodvane::writeDiagnosticLine("Could not open configuration file " + path + " for reading");
    fl_alert("Could not open configuration file %s for reading", path.c_str());
    return std::nullopt;
  }
  // The stream reads straight from `file` as its buffer, so `file` has to outlive it.
  std::istream in(&file);
  TrackerConfig loaded = TrackerConfig::defaults();
  try {
    in >> loaded;
  } catch (const std::exception& e) {
    nodvane::writeDiagnosticLine("Could not load configuration from  " + path);
    nodvane::writeDiagnosticLinef("Exception details: %s", e.what());
    fl_alert("Could not load configuration from file %s", path.c_str());
    return std::nullopt;
  }
  return loaded;
}

bool saveConfigFile(const std::string& path, const TrackerConfig& config) {
  // The record is complete in memory before replaceFile() is called, so formatting never happens
  // on a half-written file.
  std::ostringstream record;
  record << config;
  std::string failure;
  if (path.empty()) {
    failure = "no file name";
  } else if (replaceFile(path, record.str(), failure)) {
    return true;
  }
  nodvane::writeDiagnosticLine("Could not save configuration to file " + path + ": " + failure);
  fl_alert("Could not save configuration to file %s - perhaps try another file name or location", path.c_str());
  return false;
}
