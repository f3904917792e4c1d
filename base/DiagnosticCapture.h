#pragma once
// Keeps the last diagnostic line its own thread writes, so that a window can
// show the reason of a failure that went to standard error (a desktop launch
// never shows standard error). Lines are still written as always; the capture
// only keeps a copy.
//
// Threading: a capture sees only the lines of the thread that made it, and is
// used and destroyed on that thread. Captures nest: while a newer one lives,
// it takes the lines, and the older one sees them again once it is gone.

#include <string>
#include <string_view>

namespace nodvane {

class DiagnosticCapture {
 public:
  DiagnosticCapture();
  ~DiagnosticCapture();
  DiagnosticCapture(const DiagnosticCapture&) = delete;
  DiagnosticCapture& operator=(const DiagnosticCapture&) = delete;

  // The last line written by this thread since the capture was made or last
  // taken (without its line feed), or empty; taking it forgets it.
  std::string take();

  // Called by the diagnostics writer for every text this thread writes.
  static void noteText(std::string_view text);

 private:
  DiagnosticCapture* d_outer;
  std::string d_last;
};

}  // namespace nodvane
