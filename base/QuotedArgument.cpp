#include "base/QuotedArgument.h"

#include <cstdio>

namespace nodvane {

namespace {

// Walks a text character by character: a byte begins one unless it is a
// continuation byte (10xxxxxx) that the UTF-8 sequence begun before it still
// expects; any other byte of a text that is not UTF-8 is a character of its
// own.
class Characters {
 public:
  // Whether `byte`, the next one of the text, begins a character.
  bool begins(unsigned char byte) {
    if ((byte & 0xC0) == 0x80 && d_expected > 0) {
      --d_expected;
      return false;
    }
    d_expected = (byte & 0xE0) == 0xC0 ? 1 : (byte & 0xF0) == 0xE0 ? 2 : (byte & 0xF8) == 0xF0 ? 3 : 0;
    return true;
  }

 private:
  int d_expected = 0;  // continuation bytes still to come
};

}  // namespace

std::string quotedArgument(std::string_view text) {
  std::string quoted = "\"";
  std::size_t characters = 0;
  Characters counting;
  for (char c : text) characters += counting.begins(static_cast<unsigned char>(c)) ? 1 : 0;
  std::size_t shown = 0;
  Characters showing;
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (showing.begins(byte) && shown++ == kQuotedArgumentLength) break;
    switch (byte) {
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      case '\\': quoted += "\\\\"; break;
      case '"': quoted += "\\\""; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char escaped[5];
          std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
          quoted += escaped;
        } else {
          quoted += static_cast<char>(byte);
        }
    }
  }
  quoted += '"';
  if (characters > kQuotedArgumentLength) quoted += "... (" + std::to_string(characters) + " characters)";
  return quoted;
}

}  // namespace nodvane
