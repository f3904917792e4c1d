#pragma once
#include <optional>
#include <string>

#include "config/TrackerConfig.h"

// Open and Save of the configuration window: one configuration file read or
// written (config/ConfigFile.h), and what failed told to the user, on
// standard error and in an alert naming the file. Used by the GUIManager's
// openConfig and saveConfig, on the program's one thread.

// The configuration in the file at `path`, read into a record that starts as
// TrackerConfig::defaults(). Only a regular file is read (a named pipe would
// freeze every window waiting for input): anything else, like a file that
// cannot be opened, is reported as such. Empty when nothing was read.
std::optional<TrackerConfig> loadConfigFile(const std::string& path);

// Writes `config` to the file at `path`, replacing it safely
// (gui/replaceFile.h). false when it could not be written.
bool saveConfigFile(const std::string& path, const TrackerConfig& config);
