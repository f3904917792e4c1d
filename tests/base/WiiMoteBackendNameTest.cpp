// The one table of Wii Remote backend names: what each value names, and the
// list of choices the two messages (NODVANE_WIIMOTE, --wiimote) quote.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/WiiMoteBackendName.h"

namespace {

using nodvane::WiiMoteBackendName;
using Kind = WiiMoteBackendName::Kind;

// Names match whole and by case, while "replay:" is a prefix whose remainder is the path, even
// when empty. Just the first prefix is cut: "replay:replay:" gives the path "replay:". The row
// built with length 5 keeps the bytes after its NUL, so it must not pass for "sim".
TEST(WiiMoteBackendName, WhatEachValueNames) {
  const struct {
    std::string_view value;
    Kind kind;
    std::string_view path;
  } cases[] = {
      {"cwiid", Kind::Cwiid, ""},
      {"sim", Kind::Sim, ""},
      {"replay:/tmp/a b.csv", Kind::Replay, "/tmp/a b.csv"},
      {"replay:", Kind::Replay, ""},
      {"replay:replay:", Kind::Replay, "replay:"},
      {"replay", Kind::Unknown, ""},
      {"cwiid2", Kind::Unknown, ""},
      {"Sim", Kind::Unknown, ""},
      {" sim", Kind::Unknown, ""},
      {"", Kind::Unknown, ""},
      {std::string_view("sim\0x", 5), Kind::Unknown, ""},
  };
  for (const auto& c : cases) {
    // Starts non-empty, so that values without a path prove that the call clears it.
    std::string_view path = "left over";
    EXPECT_EQ(c.kind, WiiMoteBackendName::of(c.value, path)) << c.value;
    EXPECT_EQ(c.path, path) << c.value;
  }
}

// The argument is only the word placed after "replay:", which lets each message use its own.
TEST(WiiMoteBackendName, TheChoicesNameThePathAsTheMessageDoes) {
  EXPECT_EQ("cwiid, sim or replay:PATH", WiiMoteBackendName::choices("PATH"));
  EXPECT_EQ("cwiid, sim or replay:FILE", WiiMoteBackendName::choices("FILE"));
}

}  // namespace
