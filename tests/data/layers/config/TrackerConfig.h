/*
 * Defines a record of one string and includes two base headers.
 */
#pragma once
#include <string>

#include "base/Diagnostics.h"
#include "base/NodvaneVersion.h"

struct TrackerConfig {
  std::string trackerName;
};
