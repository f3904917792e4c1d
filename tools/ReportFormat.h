// ReportFormat: the text forms nodvane-print writes. Pure functions; each
// number is written in the shortest form that reads back to the same
// double ("-1", "0.875", "1.2441000000000002").

#pragma once
#include <string>

#include "vrpn_Analog.h"
#include "vrpn_Tracker.h"

namespace ReportFormat {

std::string number(double v);
// "SEC.USEC" with six microsecond digits.
std::string stamp(const struct timeval& t);

// "tracker DEVICE t=SEC.USEC sensor=S pos=X,Y,Z quat=QX,QY,QZ,QW"
std::string trackerLine(const std::string& device, const vrpn_TRACKERCB& r);
// "analog DEVICE t=SEC.USEC n=N ch=V0,...,V(N-1)" (ch= is empty for N = 0)
std::string analogLine(const std::string& device, const vrpn_ANALOGCB& r);

// The Wii Remote recording (CSV, version 1): the three comment lines at the
// top of a file, the column line for n channels, one report, one event.
std::string csvPreamble();
std::string csvColumns(int n);
std::string csvRow(const vrpn_ANALOGCB& r);
// "#event SEC,USEC,NAME" or "#event SEC,USEC,NAME,VALUE" when hasValue.
std::string csvEvent(const struct timeval& t, const std::string& name, bool hasValue = false, double value = 0.0);

}  // namespace ReportFormat
