// ConnectionWatch: what nodvane-print tells the user about one server
// connection and the devices it asked of it, one line per change of state.
//
// Pure: the session feeds it the link's state with the time, the devices it
// hears from, and (when asked for) the names the server describes; it
// returns the lines to write. Times are seconds on one steady clock.
//
// The link: not up within noAnswerSeconds of the start (or of its loss)
// is "no VRPN server answers"; up after that is "connected"; lost is said at
// once. A device: anything it sends (a report, a pong) proves it is served.
// One that stays silent for deviceSilenceSeconds of an up link is judged by
// the server's own list of senders: absent there, the server serves no device
// of that name, and the line lists the names it does serve.

#pragma once
#include <cstddef>
#include <string>
#include <vector>

class ConnectionWatch {
 public:
  static constexpr double noAnswerSeconds = 1.0;
  static constexpr double deviceSilenceSeconds = 2.0;
  // At most this many served names are listed in one line.
  static constexpr std::size_t maxListedNames = 20;

  // `location`: the text after the device's '@', as the user gave it;
  // `devices`: the device names asked of that location.
  ConnectionWatch(std::string location, std::vector<std::string> devices, double now);

  // The link's state at `now`.
  std::vector<std::string> link(bool up, double now);
  // Something arrived from `device` over the link.
  std::vector<std::string> heard(const std::string& device);
  // True while the link is up and a device has been silent long enough that
  // the server's list of senders should be fetched (once per link).
  bool wantsServerList(double now) const;
  // The server's senders (its device names), fetched after wantsServerList.
  std::vector<std::string> serverList(const std::vector<std::string>& senders);

  const std::string& location() const { return d_location; }

 private:
  enum class Link { Pending, Down, Up };
  enum class Verdict { None, Answers, Missing, Silent };
  struct Device {
    std::string name;
    bool heard = false;  // on the current link
    Verdict said = Verdict::None;
  };
  std::string line(const std::string& text) const;

  std::string d_location;
  std::vector<Device> d_devices;
  Link d_link = Link::Pending;
  double d_since;         // start of the current link state
  bool d_listed = false;  // the server's list was judged on the current link
};
