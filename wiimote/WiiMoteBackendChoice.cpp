/*
 * Maps a setting string to a newly built backend, or to a null pointer and a reason for the caller
 * to print. WiiMoteBackendName splits the value into a kind and the text that came with it, and
 * one branch per kind builds the object. The simulator and replay branches run their options
 * reader through optionsReported(), so its complaints are written before the backend is
 * constructed. fromEnvironment() supplies the value and leaves the rest to fromValue().
 */
#include "wiimote/WiiMoteBackendChoice.h"

#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string_view>

#include "base/Diagnostics.h"
#include "base/WiiMoteBackendName.h"
#include "wiimote/CwiidBackend.h"
#include "wiimote/ReplayBackend.h"
#include "wiimote/SimBackend.h"

namespace {

// The options readers report each bad value as one line on a stream; here
// every line of that report reaches standard error in one write of its own.
void writeLines(std::string_view text) {
  // Takes one line off the front per pass. "a\nb" goes out as the line "a" and then, having no
  // line end, as the bare text "b"; text that ends in a newline leaves nothing over.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      nodvane::writeDiagnostic(text);
      return;
    }
    nodvane::writeDiagnosticLine(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
}

// The options `read` builds from the environment, its report written out.
template <typename Read>
auto optionsReported(Read read) {
  std::ostringstream report;
  auto options = read(report);
  writeLines(report.str());
  return options;
}

}  // namespace

std::unique_ptr<WiiMoteBackend> WiiMoteBackendChoice::fromValue(const char* value, unsigned which, bool useMS,
                                                                bool useIR, const char* bdaddr, std::string& error) {
  error.clear();
  using nodvane::WiiMoteBackendName;
  std::string_view named;
  // NULL and "" are settled before of() is called, so of() gets a non-empty string; `named` then
  // stays empty, which the Cwiid branch does not mind.
  const WiiMoteBackendName::Kind kind = !value || !*value ? WiiMoteBackendName::Kind::Cwiid
                                                          : WiiMoteBackendName::of(value, named);
  if (kind == WiiMoteBackendName::Kind::Cwiid) return std::make_unique<CwiidBackend>(which, useMS, useIR, bdaddr);
  if (kind == WiiMoteBackendName::Kind::Sim) {
    return std::make_unique<SimBackend>(
        optionsReported([](std::ostream& report) { return SimBackend::optionsFromEnvironment(report); }));
  }
  if (kind == WiiMoteBackendName::Kind::Replay) {
    const std::string path(named);
    if (path.empty()) {
      error = "NODVANE_WIIMOTE=replay: needs a file name (replay:PATH)";
      return nullptr;
    }
    auto replay = std::make_unique<ReplayBackend>(
        optionsReported([&path](std::ostream& report) { return ReplayBackend::optionsFromEnvironment(path, report); }));
    std::string why;
    // A constructor cannot return a failure, so the finished object is asked whether its file
    // opened; on failure the unique_ptr deletes it on return.
    if (!replay->isOpen(why)) {
      error = "cannot read the Wii Remote recording \"" + path + "\": " + why;
      return nullptr;
    }
    return replay;
  }
  error = "unknown NODVANE_WIIMOTE value \"" + std::string(value) + "\" (use " + WiiMoteBackendName::choices("PATH") +
          ")";
  return nullptr;
}

std::unique_ptr<WiiMoteBackend> WiiMoteBackendChoice::fromEnvironment(unsigned which, bool useMS, bool useIR,
                                                                      const char* bdaddr, std::string& error) {
  return fromValue(std::getenv("NODVANE_WIIMOTE"), which, useMS, useIR, bdaddr, error);
}
