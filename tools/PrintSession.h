// PrintSession: the remotes nodvane-print holds for each named device, what
// it does with their reports, and what it tells the user about each server
// (ConnectionWatch). Single-threaded: turn() runs every connection's
// mainloop, and all handlers run inside it.

#pragma once
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/ConnectionWatch.h"
#include "tools/PrintOptions.h"
#include "vrpn_Analog.h"
#include "vrpn_Analog_Output.h"
#include "vrpn_Tracker.h"

class PrintSession {
 public:
  typedef std::chrono::steady_clock Clock;

  // Report lines go to `out`; notes and the devices' text messages to
  // standard error (base/Diagnostics.h).
  PrintSession(const PrintOptions& options, FILE* out);
  ~PrintSession();

  // Opens the CSV file when one was asked for. False when it cannot be
  // written, with the reason in `error`.
  bool openCsv(std::string& error);
  // One loop turn: every remote's mainloop, what changed on each server
  // connection; sends the output request once the device's connection is up.
  void turn();
  long reports() const { return d_reports; }
  // True when the report limit is reached.
  bool limitReached() const { return d_options.maxReports > 0 && d_reports >= d_options.maxReports; }
  // When the last report arrived; the session's start before the first.
  Clock::time_point lastReport() const { return d_lastReport; }

 private:
  // Once a probe connection is up, the server's descriptions of its senders
  // are given this long to arrive before its list is read.
  static constexpr double probeSettleSeconds = 0.5;

  struct Server {
    vrpn_Connection* connection;  // shared by the remotes of its devices, who hold the references
    ConnectionWatch watch;
    bool up;
    vrpn_int32 pingType;
    // A connection of its own to the same location with nothing registered
    // on it. A client connection adds every sender name its server describes
    // to its own table (as VRPN's do), so every name this one holds besides
    // vrpn_CONTROL is one of the server's devices.
    vrpn_Connection* probe;
    bool probeUp;
    Clock::time_point probeUpSince;
  };
  struct Device {
    PrintSession* session;
    std::string name;      // the part before the last '@'
    std::string location;  // the part after it
    Server* server;        // null when the remote has no connection
    vrpn_int32 sender;     // the device's sender id on server->connection
    std::unique_ptr<vrpn_Tracker_Remote> tracker;
    std::unique_ptr<vrpn_Analog_Remote> analog;
    std::unique_ptr<vrpn_Analog_Output_Remote> output;
    bool outputSent;
  };

  static void VRPN_CALLBACK onTracker(void* userdata, const vrpn_TRACKERCB info);
  static void VRPN_CALLBACK onAnalog(void* userdata, const vrpn_ANALOGCB info);
  static int VRPN_CALLBACK onText(void* userdata, vrpn_HANDLERPARAM p);
  static int VRPN_CALLBACK onPong(void* userdata, vrpn_HANDLERPARAM p);
  static int VRPN_CALLBACK onConnected(void* userdata, vrpn_HANDLERPARAM p);
  static int VRPN_CALLBACK onDropped(void* userdata, vrpn_HANDLERPARAM p);
  void watchServer(Server& s, Clock::time_point now);
  void closeProbe(Server& s);
  void heard(Device& d);
  void sendOutput(Device& d);
  double seconds(Clock::time_point t) const;
  void csvLine(const std::string& line);

  PrintOptions d_options;
  FILE* d_out;
  FILE* d_csv;
  Clock::time_point d_start;
  Clock::time_point d_lastReport;
  const Device* d_recorded;  // the device whose analog reports are recorded: the first that sends one
  bool d_columnsWritten;
  long d_reports;
  std::vector<std::unique_ptr<Server>> d_servers;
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
