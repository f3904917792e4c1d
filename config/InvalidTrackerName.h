#pragma once
#include <stdexcept>

// Thrown by TrackerConfig's constructor for an empty tracker name or one that
// holds a space, a line feed or a carriage return.
struct InvalidTrackerName : public std::invalid_argument {
  InvalidTrackerName() : std::invalid_argument("Tracker name must be alphanumeric with no spaces") {}
};
