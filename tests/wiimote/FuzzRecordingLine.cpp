// libFuzzer target: recording lines of any content are parsed without a
// crash, and a line accepted as data keeps its values within the channels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "wiimote/WiiMoteRecording.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    WiiMoteRecording::Line parsed;
    std::string why;
    const bool ok = WiiMoteRecording::parseLine(line, parsed, why);
    if (!ok && why.empty()) std::abort();  // a refusal always says why
    if (ok && parsed.kind == WiiMoteRecording::Kind::Data &&
        (parsed.channelCount < 0 || parsed.channelCount > 128 || parsed.sample.time.tv_usec < 0 ||
         parsed.sample.time.tv_usec > 999999))
      std::abort();
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return 0;
}
