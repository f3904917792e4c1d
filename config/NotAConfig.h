#pragma once
#include <stdexcept>

// Thrown by the configuration file reader for a structural fault: wrong header
// or notice line, no number on the distance line, or a stream that failed.
struct NotAConfig : public std::runtime_error {
  NotAConfig() : std::runtime_error("Not a Nodvane configuration!") {}
};
