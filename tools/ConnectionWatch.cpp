/*
 * Turns link states, signs of life from devices and a server's list of names into lines for the
 * user, so that a lasting state is not reported again. The caller passes the link state first:
 * link() restarts the silence clock when the link comes up, heard() marks devices, and once
 * wantsServerList() turns true the fetched names go to serverList(), which judges the devices
 * still unheard. The link state, its start time and the flags of each device carry over between
 * calls.
 */
#include "tools/ConnectionWatch.h"

#include <algorithm>
#include <utility>

ConnectionWatch::ConnectionWatch(std::string location, std::vector<std::string> devices, double now)
    : d_location(std::move(location)), d_since(now) {
  for (std::string& name : devices) {
    // A name given twice is kept once, so it gets one line, not two.
    const bool known = std::any_of(d_devices.begin(), d_devices.end(), [&](const Device& d) { return d.name == name; });
    if (!known) d_devices.push_back(Device{std::move(name)});
  }
}

std::string ConnectionWatch::line(const std::string& text) const { return "nodvane-print: " + text; }

std::vector<std::string> ConnectionWatch::link(bool up, double now) {
  std::vector<std::string> out;
  if (up && d_link != Link::Up) {
    // A link that comes up while still Pending is not mentioned; only one that was reported down
    // is.
    if (d_link == Link::Down) out.push_back(line("connected to " + d_location));
    d_link = Link::Up;
    d_since = now;
    d_listed = false;
    // heard starts over with each link, but said is kept, so a device already reported missing is
    // not reported again after a reconnect unless the verdict changes.
    for (Device& d : d_devices) d.heard = false;
  } else if (!up && d_link == Link::Up) {
    out.push_back(line("lost the connection to " + d_location + "; still trying"));
    d_link = Link::Down;
    d_since = now;
  } else if (!up && d_link == Link::Pending && now - d_since >= noAnswerSeconds) {
    out.push_back(line("no VRPN server answers at " + d_location +
                       " (nothing listens on that port, or the host cannot be reached); still trying"));
    d_link = Link::Down;
    d_since = now;
  }
  return out;
}

std::vector<std::string> ConnectionWatch::heard(const std::string& device) {
  std::vector<std::string> out;
  for (Device& d : d_devices) {
    if (d.name != device) continue;
    d.heard = true;
    if (d.said == Verdict::Missing || d.said == Verdict::Silent) {
      out.push_back(line("\"" + d.name + "\" at " + d_location + " answers now"));
    }
    d.said = Verdict::Answers;
  }
  return out;
}

bool ConnectionWatch::wantsServerList(double now) const {
  if (d_link != Link::Up || d_listed || now - d_since < deviceSilenceSeconds) return false;
  return std::any_of(d_devices.begin(), d_devices.end(), [](const Device& d) { return !d.heard; });
}

std::vector<std::string> ConnectionWatch::serverList(const std::vector<std::string>& senders) {
  std::vector<std::string> out;
  if (d_link != Link::Up || d_listed) return out;
  // Set even when no line results, so that wantsServerList() stays false until the next link.
  d_listed = true;
  std::string served;
  std::size_t listed = 0;
  for (const std::string& s : senders) {
    // With 22 senders, 20 are named and the list ends in " and 2 more".
    if (listed == maxListedNames) {
      served += " and " + std::to_string(senders.size() - listed) + " more";
      break;
    }
    served += (listed == 0 ? "" : ", ") + s;
    ++listed;
  }
  for (Device& d : d_devices) {
    if (d.heard) continue;
    const bool present = std::find(senders.begin(), senders.end(), d.name) != senders.end();
    const Verdict verdict = present ? Verdict::Silent : Verdict::Missing;
    if (verdict == d.said) continue;
    d.said = verdict;
    if (present) {
      out.push_back(line("the server at " + d_location + " serves \"" + d.name +
                         "\" but the device does not answer; still waiting"));
    } else if (senders.empty()) {
      out.push_back(line("the server at " + d_location + " answers but serves no device named \"" + d.name +
                         "\"; it serves no devices at all"));
    } else {
      out.push_back(line("the server at " + d_location + " answers but serves no device named \"" + d.name +
                         "\"; it serves: " + served));
    }
  }
  return out;
}
