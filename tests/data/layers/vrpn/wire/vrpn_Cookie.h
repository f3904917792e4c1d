/*
 * Declares a constant character array whose definition belongs in a source file.
 */
#pragma once
#include <cstdint>

extern const char vrpn_cookie[];
