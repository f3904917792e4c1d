/*
 * Turns VRPN callback structures and plain values into the lines that are printed or recorded.
 * Coordinates, channels and event values go through number(), so a value has the same digits on
 * screen and in the CSV. The preamble ends each of its three lines itself; the other functions
 * return text without a newline.
 */
#include "tools/ReportFormat.h"

#include <charconv>
#include <cstdio>

namespace ReportFormat {

// to_chars without a precision writes the shortest form that reads back exactly, whatever the
// locale. That needs at most 24 characters for a double, so the buffer cannot run out. No
// terminator is written, hence the end from r.ptr.
std::string number(double v) {
  char buf[64];
  std::to_chars_result r = std::to_chars(buf, buf + sizeof(buf), v);
  return std::string(buf, r.ptr);
}

std::string stamp(const struct timeval& t) {
  char buf[48];
  // The padding keeps the fraction right: 5 s and 1200 us give "5.001200", not "5.1200".
  std::snprintf(buf, sizeof(buf), "%lld.%06ld", static_cast<long long>(t.tv_sec), static_cast<long>(t.tv_usec));
  return buf;
}

std::string trackerLine(const std::string& device, const vrpn_TRACKERCB& r) {
  std::string s = "tracker " + device + " t=" + stamp(r.msg_time) + " sensor=" + std::to_string(r.sensor) + " pos=";
  for (int i = 0; i < 3; ++i) s += (i ? "," : "") + number(r.pos[i]);
  s += " quat=";
  for (int i = 0; i < 4; ++i) s += (i ? "," : "") + number(r.quat[i]);
  return s;
}

std::string analogLine(const std::string& device, const vrpn_ANALOGCB& r) {
  std::string s = "analog " + device + " t=" + stamp(r.msg_time) + " n=" + std::to_string(r.num_channel) + " ch=";
  // n= shows the count as reported, while the loop also stops at the channel array's size.
  for (int i = 0; i < r.num_channel && i < vrpn_CHANNEL_MAX; ++i) s += (i ? "," : "") + number(r.channel[i]);
  return s;
}

std::string csvPreamble() {
  return "# nodvane wiimote recording v1\n"
         "# columns: t_sec,t_usec,n,c0,c1,...,c15[,c16...]\n"
         "# optional events: #event t_sec,t_usec,<name>[,value]\n";
}

std::string csvColumns(int n) {
  std::string s = "t_sec,t_usec,n";
  for (int i = 0; i < n; ++i) s += ",c" + std::to_string(i);
  return s;
}

std::string csvRow(const vrpn_ANALOGCB& r) {
  std::string s = std::to_string(static_cast<long long>(r.msg_time.tv_sec)) + "," +
                  std::to_string(static_cast<long>(r.msg_time.tv_usec)) + "," + std::to_string(r.num_channel);
  for (int i = 0; i < r.num_channel && i < vrpn_CHANNEL_MAX; ++i) s += "," + number(r.channel[i]);
  return s;
}

std::string csvEvent(const struct timeval& t, const std::string& name, bool hasValue, double value) {
  std::string s = "#event " + std::to_string(static_cast<long long>(t.tv_sec)) + "," +
                  std::to_string(static_cast<long>(t.tv_usec)) + "," + name;
  if (hasValue) s += "," + number(value);
  return s;
}

}  // namespace ReportFormat
