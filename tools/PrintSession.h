// PrintSession: the remotes nodvane-print holds for each named device, and
// what it does with their reports. Single-threaded: turn() runs every
// remote's mainloop, and all handlers run inside it.
#ifndef NODVANE_TOOLS_PRINTSESSION_H
#define NODVANE_TOOLS_PRINTSESSION_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "PrintOptions.h"
#include "vrpn_Analog.h"
#include "vrpn_Analog_Output.h"
#include "vrpn_Tracker.h"

class PrintSession {
 public:
  // Report lines go to `out`, text messages and notes to `err`.
  PrintSession(const PrintOptions& options, FILE* out, FILE* err);
  ~PrintSession();

  // Opens the CSV file when one was asked for. False (with a message on
  // `err`) when it cannot be written.
  bool openCsv();
  // One loop turn: every remote's mainloop; sends the output request once
  // the device's connection is up.
  void turn();
  long reports() const { return d_reports; }
  // True when the report limit is reached.
  bool limitReached() const { return d_options.maxReports > 0 && d_reports >= d_options.maxReports; }

 private:
  struct Device {
    PrintSession* session;
    std::string name;  // the part before '@'
    std::unique_ptr<vrpn_Tracker_Remote> tracker;
    std::unique_ptr<vrpn_Analog_Remote> analog;
    std::unique_ptr<vrpn_Analog_Output_Remote> output;
    bool outputSent;
  };

  static void VRPN_CALLBACK onTracker(void* userdata, const vrpn_TRACKERCB info);
  static void VRPN_CALLBACK onAnalog(void* userdata, const vrpn_ANALOGCB info);
  static int VRPN_CALLBACK onText(void* userdata, vrpn_HANDLERPARAM p);
  static int VRPN_CALLBACK onConnected(void* userdata, vrpn_HANDLERPARAM p);
  static int VRPN_CALLBACK onDropped(void* userdata, vrpn_HANDLERPARAM p);
  void csvLine(const std::string& line);
  void counted();

  PrintOptions d_options;
  FILE* d_out;
  FILE* d_err;
  FILE* d_csv;
  const Device* d_recorded;  // the device whose analog reports are recorded: the first that sends one
  bool d_columnsWritten;
  long d_reports;
  std::vector<std::unique_ptr<Device>> d_devices;
  struct Registration {
    vrpn_Connection* connection;
    vrpn_int32 type;
    vrpn_MESSAGEHANDLER handler;
    void* userdata;
    vrpn_int32 sender;
  };
  std::vector<Registration> d_registrations;
};

#endif  // NODVANE_TOOLS_PRINTSESSION_H
