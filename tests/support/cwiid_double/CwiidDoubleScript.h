// What the double's remote does over time: the script of NODVANE_CWIID_DOUBLE
// or nodvane_cwiid_double_reset, parsed once. Immutable after parsing, so
// any thread may read it.
//
// Lines "<seconds> <event> [argument]", seconds (a non-negative decimal
// number) from the double's clock start, in time order; '#' starts a
// comment, blank lines are ignored. Events: absent, no-adapter, present,
// disconnect (the link of a connected remote drops; absent from then on),
// silent, resume, battery <0..255>, buttons <0x0000..0xFFFF> (numbers in
// decimal or 0x-prefixed hexadecimal). Before the first line's time the
// remote is absent; without any script it is present from time 0. A bad line
// makes the whole script "bad": the remote then behaves as no-adapter for
// ever, and badLine() says why (the caller reports it once).

#pragma once
#include <cstdint>
#include <string>
#include <vector>

class CwiidDoubleScript {
 public:
  enum class Availability { Absent, Present, NoAdapter };

  // No script at all: present from time 0, battery 0xC0, no buttons.
  CwiidDoubleScript() = default;
  // Parses `text`; `name` (a file name) is used in badLine().
  static CwiidDoubleScript parse(const std::string& text, const std::string& name);

  // Empty, or "cwiid double: <name>:<line>: <why>".
  const std::string& badLine() const { return d_badLine; }

  Availability availabilityAt(double t) const;
  bool silentAt(double t) const;
  int batteryAt(double t) const;
  std::uint16_t buttonsAt(double t) const;
  // Whether a disconnect event lies in (from, to].
  bool disconnectBetween(double from, double to) const;

 private:
  enum class Kind { Absent, NoAdapter, Present, Disconnect, Silent, Resume, Battery, Buttons };
  struct Event {
    double time;
    Kind kind;
    unsigned value;
  };
  bool d_scripted = false;
  std::vector<Event> d_events;
  std::string d_badLine;
};
