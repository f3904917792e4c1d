#pragma once
// The program's one way to standard error.
//
// Every diagnostic line of the program goes through these functions. Each call
// is one write(2) of the whole text, so lines written at the same time by
// different threads (the main thread and the Wii Remote device's thread) never
// land inside each other. Safe to call from any thread; not async-signal-safe
// (it allocates), so signal handlers write their own bytes.
//
// A failed or short write is not retried beyond what write(2) itself allows
// and is otherwise lost: a diagnostic must never stop the program.

#include <cstdarg>
#include <string>
#include <string_view>

namespace nodvane {

// Writes `line` followed by a line feed.
void writeDiagnosticLine(std::string_view line);

// Writes `text` exactly as given (no line feed is added). For the few messages
// whose wording has no line end of its own.
void writeDiagnostic(std::string_view text);

// printf-style formatting of a whole line; a line feed is added.
void writeDiagnosticLinef(const char* format, ...) __attribute__((format(printf, 1, 2)));

// printf-style formatting written exactly as formatted (no line feed added).
void writeDiagnosticf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The text printf would produce for format and args.
std::string formatText(const char* format, va_list args);

}  // namespace nodvane
