#pragma once
#include <stdexcept>

// Thrown by TrackerConfig's constructor for a distance outside (0, 1] metres
// or one that is not a number.
struct InvalidLEDDistance : public std::invalid_argument {
  InvalidLEDDistance() : std::invalid_argument("LED distance must be positive and less than 1 meter") {}
};
