#pragma once
// The program's one way to standard error.
//
// Every diagnostic line of the program goes through these functions. Safe to
// call from any thread (the main thread and the Wii Remote device's thread);
// not async-signal-safe (it allocates and locks), so signal handlers write
// their own bytes.
//
// A caller never waits for standard error. Each text is written with
// write(2) only after poll(2) has found standard error ready for output, in
// pieces of at most PIPE_BUF (4096) bytes; on a pipe or a socket such a
// write does not wait, and a text of up to PIPE_BUF bytes lands whole, so
// lines of different threads never land inside each other. (A file is
// always ready; a terminal is ready once it has some room, and a write
// longer than that room waits for the rest. The description of standard
// error is shared with the shell and other processes, so it is never made
// non-blocking.) What cannot be written at once waits, in order, in a
// backlog of at most kDiagnosticsBacklogBytes; a thread of the writer's own,
// started the first time a text waits, sends it on as soon as standard
// error takes output again (it blocks every signal, so the quit signals
// reach the program's own threads, and it is never joined: the end of the
// process ends it). Texts written meanwhile queue behind the backlog, so
// the order is kept. A text that does not fit into the backlog is dropped whole
// (one that is longer than all of it is still tried when nothing waits);
// once dropping has begun, every text is dropped until the backlog has
// drained to half, and then the line
//   "diagnostics: N lines dropped: standard error was not being read"
// (or "1 line") takes the place of the dropped ones. Only a text longer than
// PIPE_BUF can be cut: its first pieces went out, and the rest waits at the
// head of the backlog.
//
// A closed standard error, or one whose reader went away (SIGPIPE is
// ignored by the program, the write fails with EPIPE), loses the text and
// the backlog; nothing waits for it.
//
// At the end of the program (return from main, exit()) the backlog is
// written for at most kDiagnosticsExitFlush, so that a reader sees the
// last lines while a standard error that nobody reads does not keep the
// program from ending.

#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

namespace nodvane {

constexpr std::size_t kDiagnosticsBacklogBytes = 64 * 1024;
constexpr std::chrono::milliseconds kDiagnosticsExitFlush(1000);

// Writes `line` followed by a line feed.
void writeDiagnosticLine(std::string_view line);

// Writes `text` exactly as given (no line feed is added). For the few messages
// whose wording has no line end of its own.
void writeDiagnostic(std::string_view text);

// printf-style formatting of a whole line; a line feed is added.
void writeDiagnosticLinef(const char* format, ...) __attribute__((format(printf, 1, 2)));

// printf-style formatting written exactly as formatted (no line feed added).
void writeDiagnosticf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Waits until the backlog has been written (true) or `limit` has passed
// (false; what is left stays queued). Runs by itself at exit with
// kDiagnosticsExitFlush.
bool flushDiagnostics(std::chrono::milliseconds limit);

// The text printf would produce for format and args.
std::string formatText(const char* format, va_list args);

}  // namespace nodvane
