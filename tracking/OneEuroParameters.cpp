/*
 * Turns user text into checked filter parameters: parse splits at the first comma, reads both
 * halves with parseNumber, then applies valid.
 */
#include "tracking/OneEuroParameters.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "base/QuotedArgument.h"

namespace {

// The whole of `text` as one finite number.
bool parseNumber(std::string_view text, double& out) {
  // strtod would skip leading white space, so it is refused here.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return false;
  // strtod needs a terminating zero, which a string_view does not promise.
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(copy.c_str(), &end);
  // Overflow such as 1e999 sets errno, while "inf" and "nan" parse without error and need the
  // isfinite test.
  if (errno != 0 || end != copy.c_str() + copy.size() || !std::isfinite(value)) return false;
  out = value;
  return true;
}

}  // namespace

bool OneEuroParameters::valid() const {
  return std::isfinite(minCutoff) && std::isfinite(beta) && std::isfinite(derivativeCutoff) && minCutoff > 0 &&
         beta >= 0 && derivativeCutoff > 0;
}

std::optional<OneEuroParameters> OneEuroParameters::parse(std::string_view text, std::string& error) {
  const std::string quoted = nodvane::quotedArgument(text);
  const size_t comma = text.find(',');
  OneEuroParameters parameters;
  if (comma == std::string_view::npos || !parseNumber(text.substr(0, comma), parameters.minCutoff) ||
      !parseNumber(text.substr(comma + 1), parameters.beta)) {
    error = quoted + " is not MIN_CUTOFF,BETA: give two numbers separated by a comma, e.g. 0.3,80";
    return std::nullopt;
  }
  // "0,80" reads as two numbers but stops here, with its own message about ranges.
  if (!parameters.valid()) {
    error = quoted + ": MIN_CUTOFF must be above 0 (Hz) and BETA 0 or more, e.g. 0.3,80";
    return std::nullopt;
  }
  return parameters;
}
