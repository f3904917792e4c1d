#pragma once
// The names of the Wii Remote backends, one table for every place that
// checks one: the device's choice from NODVANE_WIIMOTE
// (wiimote/WiiMoteBackendChoice) and the command line's --wiimote
// (gui/CommandLine), which may not include wiimote/.
//
//   cwiid          the real remote over Bluetooth
//   sim            a simulated head and remote
//   replay:PATH    a recording
//
// Pure functions on strings; any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace nodvane {

class WiiMoteBackendName {
 public:
  enum class Kind { Cwiid, Sim, Replay, Unknown };

  // The backend `value` names. Replay: `path` is what follows "replay:"
  // (possibly empty); otherwise `path` is left empty.
  static Kind of(std::string_view value, std::string_view& path) {
    path = {};
    for (const Entry& e : kTable) {
      if (e.takesPath ? value.substr(0, e.name.size()) == e.name : value == e.name) {
        if (e.takesPath) path = value.substr(e.name.size());
        return e.kind;
      }
    }
    return Kind::Unknown;
  }

  // The names as a user may give them, "cwiid, sim or replay:" followed by
  // `pathName` (the word the message uses for the path).
  static std::string choices(std::string_view pathName) {
    std::string text;
    for (std::size_t i = 0; i < kCount; ++i) {
      if (i > 0) text += i + 1 == kCount ? " or " : ", ";
      text += kTable[i].name;
      if (kTable[i].takesPath) text += pathName;
    }
    return text;
  }

 private:
  struct Entry {
    std::string_view name;
    Kind kind;
    bool takesPath;  // the name is a prefix, a path follows it
  };
  static constexpr std::size_t kCount = 3;
  static constexpr Entry kTable[kCount] = {
      {"cwiid", Kind::Cwiid, false},
      {"sim", Kind::Sim, false},
      {"replay:", Kind::Replay, true},
  };
};

}  // namespace nodvane
