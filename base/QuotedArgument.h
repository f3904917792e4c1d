#pragma once
// An argument of the user's, quoted for a one-line message.
//
// A usage error names the argument it refuses ("--port \"x\": ..."). The
// argument is the user's text and may be anything: 100 KB long, or with a
// line feed that would break the message's one line. quotedArgument() gives
// it in double quotes, at most its first kQuotedArgumentLength characters
// (a UTF-8 sequence is never split), with the rest left out and said so:
//
//   "abc"                     as given
//   "a\nb"                    control characters as \n, \r, \t or \xNN, a
//                             backslash as \\, a double quote as \"
//   "<the first 80>"... (100000 characters)
//                             cut: the whole argument's length follows
//
// Pure.

#include <cstddef>
#include <string>
#include <string_view>

namespace nodvane {

// The most characters of an argument that quotedArgument() shows.
constexpr std::size_t kQuotedArgumentLength = 80;

std::string quotedArgument(std::string_view text);

}  // namespace nodvane
