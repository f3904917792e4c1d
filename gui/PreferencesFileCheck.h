#pragma once
// Whether the toolkit may read one of its preference files (FLTK's
// `Fl_Preferences`, e.g. ~/.fltk/fltk.org/fltk.prefs).
//
// FLTK's reader trusts its file: a group line that names no group inside the
// file's tree ("[]", "[options/../../x]"), a value continued ("+...") with no
// value before it, or a line longer than its 1024-byte buffer leaves it
// without a group, and the next line then crashes the program; a FIFO at the
// path blocks the reading thread until something writes to it. This check
// accepts what FLTK itself writes and nothing that leads its reader there:
//   - a regular file (opened without blocking, base/RegularFile.h) of at most
//     kLargestFile bytes, holding printable text only (ASCII from space to
//     '~', tabs, well-formed UTF-8; lines end in "\n" or "\r\n");
//   - lines of at most kLongestLine characters;
//   - first the three comment lines FLTK writes and skips unread (each begins
//     with ';'), then
//   - empty lines, group lines "[.]" or "[./a/b]" (names that are not empty,
//     "." or ".."), entries "key:value" or "key" (the key not empty), and
//     continuations "+..." of the value begun on the line just before.
// A path that names nothing FLTK could open (missing, no permission) is no
// problem: FLTK then reads nothing either.
//
// Stateless; any thread.

#include <cstddef>
#include <string>
#include <string_view>

class PreferencesFileCheck {
 public:
  static constexpr size_t kLargestFile = 256 * 1024;
  static constexpr size_t kLongestLine = 1000;

  // Empty when FLTK may read the file at `path`; else what is wrong with it,
  // e.g. "not a regular file" or "line 5 names no group inside the file ...".
  static std::string problem(const std::string& path);

  // Empty when `text` has the form above; else what is wrong, naming the line.
  static std::string formProblem(std::string_view text);
};
