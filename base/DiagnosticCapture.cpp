#include "base/DiagnosticCapture.h"

namespace nodvane {

namespace {
thread_local DiagnosticCapture* innermost = nullptr;
}

DiagnosticCapture::DiagnosticCapture() : d_outer(innermost) { innermost = this; }

DiagnosticCapture::~DiagnosticCapture() { innermost = d_outer; }

std::string DiagnosticCapture::take() {
  std::string last;
  last.swap(d_last);
  return last;
}

void DiagnosticCapture::noteText(std::string_view text) {
  DiagnosticCapture* capture = innermost;
  if (!capture) return;
  // A text may hold several lines, or end without a line feed; the last line
  // with anything on it is kept.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text.empty()) return;
  std::string_view::size_type start = text.rfind('\n');
  capture->d_last.assign(start == std::string_view::npos ? text : text.substr(start + 1));
}

}  // namespace nodvane
