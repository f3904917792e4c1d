/*
 * Opens the remotes for the devices named in the options and turns what they receive into report
 * lines, recording rows and diagnostics. Each call of turn() runs the remotes' mainloops, in which
 * the VRPN callbacks fire, and then lets watchServer() judge each connection, so that calls to
 * heard() count before a silence is judged. Devices that share a connection share one Server with
 * its ConnectionWatch. openCsv() has to come before the first turn(), since csvLine() drops lines
 * while no file is open.
 */
#include "tools/PrintSession.h"

#include <cerrno>
#include <cstring>

#include "base/Diagnostics.h"
#include "tools/ReportFormat.h"
#include "vrpn_Connection.h"

PrintSession::PrintSession(const PrintOptions& options, FILE* out)
    : d_options(options),
      d_out(out),
      d_csv(nullptr),
      d_start(Clock::now()),
      d_lastReport(d_start),
      d_recorded(nullptr),
      d_columnsWritten(false),
      d_reports(0) {
  // Notes each successful registration, because the destructor must pass the same type, handler,
  // userdata and sender to remove it.
  auto reg = [&](vrpn_Connection* c, const char* type, vrpn_MESSAGEHANDLER h, void* u, vrpn_int32 sender) {
    vrpn_int32 t = c->register_message_type(type);
    if (t >= 0 && c->register_handler(t, h, u, sender) == 0) d_registrations.push_back({c, t, h, u, sender});
  };
  for (const std::string& full : options.devices) {
    // Callbacks keep the Device's address as userdata, so it lives on the heap, where growth of
    // d_devices does not move it.
    std::unique_ptr<Device> d(new Device());
    d->session = this;
    d->name = full.substr(0, full.rfind('@'));
    d->location = full.substr(full.rfind('@') + 1);
    d->server = nullptr;
    d->sender = -1;
    d->outputSent = false;
    // Every remote is silent about a server that does not answer: the
    // session's ConnectionWatch says what is really wrong, once.
    d->tracker.reset(new vrpn_Tracker_Remote(full.c_str()));
    d->tracker->shutup = true;
    d->tracker->register_change_handler(d.get(), onTracker);
    // The tracker remote opened (or shares) the connection; the others reuse it.
    vrpn_Connection* c = d->tracker->connectionPtr();
    d->analog.reset(new vrpn_Analog_Remote(full.c_str(), c));
    d->analog->shutup = true;
    d->analog->register_change_handler(d.get(), onAnalog);
    if (options.sendOutput) {
      d->output.reset(new vrpn_Analog_Output_Remote(full.c_str(), c));
      d->output->shutup = true;
    }
    if (c != nullptr) {
      d->sender = c->register_sender(d->name.c_str());
      reg(c, "vrpn_Base text_message", onText, d.get(), d->sender);
      reg(c, "vrpn_Base pong_message", onPong, d.get(), d->sender);
    }
    d_devices.push_back(std::move(d));
  }
  // Devices naming one location share its connection: one watch and one set
  // of connection events for them all.
  for (const std::unique_ptr<Device>& d : d_devices) {
    vrpn_Connection* c = d->tracker->connectionPtr();
    if (c == nullptr) continue;
    for (const std::unique_ptr<Server>& s : d_servers) {
      if (s->connection == c) d->server = s.get();
    }
    // An earlier device already set up this connection, and its watch was given the names of all
    // devices on it.
    if (d->server != nullptr) continue;
    std::vector<std::string> names;
    for (const std::unique_ptr<Device>& other : d_devices) {
      if (other->tracker->connectionPtr() == c) names.push_back(other->name);
    }
    // The watch counts from 0.0, which is d_start on the scale of seconds().
    d_servers.push_back(std::unique_ptr<Server>(new Server{c, ConnectionWatch(d->location, names, 0.0), false,
                                                           c->register_message_type("vrpn_Base ping_message"), nullptr,
                                                           false, Clock::time_point()}));
    d->server = d_servers.back().get();
    reg(c, vrpn_got_connection, onConnected, this, vrpn_ANY_SENDER);
    reg(c, vrpn_dropped_connection, onDropped, this, vrpn_ANY_SENDER);
  }
}

PrintSession::~PrintSession() {
  for (const std::unique_ptr<Server>& s : d_servers) closeProbe(*s);
  // Handlers go before the remotes: d_devices owns the remotes that hold the connections, and the
  // handlers' userdata points to its devices.
  for (const Registration& r : d_registrations) {
    r.connection->unregister_handler(r.type, r.handler, r.userdata, r.sender);
  }
  d_devices.clear();
  if (d_csv != nullptr) std::fclose(d_csv);
}

double PrintSession::seconds(Clock::time_point t) const { return std::chrono::duration<double>(t - d_start).count(); }

bool PrintSession::openCsv(std::string& error) {
  if (d_options.csvPath.empty()) return true;
  d_csv = std::fopen(d_options.csvPath.c_str(), "w");
  if (d_csv == nullptr) {
    error = "cannot write \"" + d_options.csvPath + "\": " + std::strerror(errno);
    return false;
  }
  std::fputs(ReportFormat::csvPreamble().c_str(), d_csv);
  std::fflush(d_csv);
  return true;
}

void PrintSession::csvLine(const std::string& line) {
  if (d_csv == nullptr) return;
  std::fputs(line.c_str(), d_csv);
  std::fputc('\n', d_csv);
  std::fflush(d_csv);  // a recording cut short by Ctrl-C keeps every line it had
}

void PrintSession::closeProbe(Server& s) {
  if (s.probe != nullptr) s.probe->removeReference();
  s.probe = nullptr;
  s.probeUp = false;
}

// Reports link changes and, while a device has been silent too long, moves a probe connection
// forward over several turns, so that reports keep flowing meanwhile: open, connect, settle, read
// the names, close.
void PrintSession::watchServer(Server& s, Clock::time_point now) {
  const bool up = s.connection->connected();
  for (const std::string& line : s.watch.link(up, seconds(now))) nodvane::writeDiagnosticLine(line);
  // s.up still holds the last turn's state, so the pings go out once each time the link comes up.
  // They follow watch.link(), which has just cleared the heard flags, and the pongs set them anew.
  if (up && !s.up && s.pingType >= 0) {
    // A served device answers a ping at once; the remotes' own pings may
    // have been sent before the link was up.
    struct timeval stamp;
    vrpn_gettimeofday(&stamp, NULL);
    for (const std::unique_ptr<Device>& d : d_devices) {
      if (d->server == &s && d->sender >= 0) {
        s.connection->pack_message(0, stamp, s.pingType, d->sender, NULL, vrpn_CONNECTION_RELIABLE);
      }
    }
  }
  s.up = up;

  if (!s.watch.wantsServerList(seconds(now))) {
    closeProbe(s);
    return;
  }
  if (s.probe == nullptr) {
    // The final true forces a connection of its own. The constructor registered the asked names on
    // the session's connection, so its sender table would show them whether or not the server
    // serves them.
    s.probe = vrpn_get_connection_by_name(s.watch.location().c_str(), NULL, NULL, NULL, NULL, NULL, true);
    if (s.probe == nullptr) return;
  }
  s.probe->mainloop();
  if (!s.probe->connected()) {
    s.probeUp = false;
    return;
  }
  if (!s.probeUp) {
    s.probeUp = true;
    // Names arrive as messages after the link is up, so the list is read only after
    // probeSettleSeconds; a probe that drops starts the wait anew.
    s.probeUpSince = now;
    return;
  }
  if (std::chrono::duration<double>(now - s.probeUpSince).count() < probeSettleSeconds) return;
  std::vector<std::string> senders;
  // Ids run from 0 without gaps, so the first null name marks the end.
  for (vrpn_int32 id = 0;; ++id) {
    const char* name = s.probe->sender_name(id);
    if (name == nullptr) break;
    if (std::strcmp(name, vrpn_CONTROL) != 0) senders.push_back(name);
  }
  closeProbe(s);
  // serverList() marks the link as judged, so the next turn does not open another probe.
  for (const std::string& line : s.watch.serverList(senders)) nodvane::writeDiagnosticLine(line);
}

void PrintSession::sendOutput(Device& d) {
  if (!d.output || d.outputSent) return;
  vrpn_Connection* c = d.output->connectionPtr();
  if (c == nullptr || !c->connected()) return;
  // Set before the request, so a failure is reported once and not retried in each turn.
  d.outputSent = true;
  if (!d.output->request_change_channel_value(static_cast<unsigned>(d_options.outputChannel), d_options.outputValue)) {
    nodvane::writeDiagnosticLinef("nodvane-print: could not send the output request to %s", d.name.c_str());
    return;
  }
  nodvane::writeDiagnosticLinef("nodvane-print: asked %s to set output channel %d to %s", d.name.c_str(),
                                d_options.outputChannel, ReportFormat::number(d_options.outputValue).c_str());
  struct timeval now;
  vrpn_gettimeofday(&now, NULL);
  // Output 0 is recorded as rumble, 1 as sensitivity and, for example, 5 as output5.
  const char* known = d_options.outputChannel == 0 ? "rumble" : d_options.outputChannel == 1 ? "sensitivity" : nullptr;
  const std::string name = known != nullptr ? known : "output" + std::to_string(d_options.outputChannel);
  csvLine(ReportFormat::csvEvent(now, name, true, d_options.outputValue));
}

void PrintSession::turn() {
  for (const std::unique_ptr<Device>& d : d_devices) {
    d->tracker->mainloop();
    d->analog->mainloop();
    if (d->output) {
      d->output->mainloop();
      sendOutput(*d);
    }
  }
  const Clock::time_point now = Clock::now();
  for (const std::unique_ptr<Server>& s : d_servers) watchServer(*s, now);
}

void PrintSession::heard(Device& d) {
  if (d.server == nullptr) return;
  for (const std::string& line : d.server->watch.heard(d.name)) nodvane::writeDiagnosticLine(line);
}

void VRPN_CALLBACK PrintSession::onTracker(void* userdata, const vrpn_TRACKERCB info) {
  Device* d = static_cast<Device*>(userdata);
  PrintSession* s = d->session;
  // heard() comes first: a report past the limit still proves that the device answers, though it
  // is not counted or printed.
  s->heard(*d);
  if (s->limitReached()) return;
  ++s->d_reports;
  s->d_lastReport = Clock::now();
  if (!s->d_options.quiet) {
    std::fputs((ReportFormat::trackerLine(d->name, info) + "\n").c_str(), s->d_out);
  }
}

void VRPN_CALLBACK PrintSession::onAnalog(void* userdata, const vrpn_ANALOGCB info) {
  Device* d = static_cast<Device*>(userdata);
  PrintSession* s = d->session;
  s->heard(*d);
  if (s->limitReached()) return;
  ++s->d_reports;
  s->d_lastReport = Clock::now();
  if (!s->d_options.quiet) {
    std::fputs((ReportFormat::analogLine(d->name, info) + "\n").c_str(), s->d_out);
  }
  // The first device to send an analog report is the one recorded from then on; rows from several
  // devices would mix in one table.
  if (s->d_recorded == nullptr) s->d_recorded = d;
  if (s->d_recorded == d && s->d_csv != nullptr) {
    if (!s->d_columnsWritten) {
      // The column line waits for the first report, which tells the number of channels.
      s->csvLine(ReportFormat::csvColumns(info.num_channel));
      s->d_columnsWritten = true;
    }
    s->csvLine(ReportFormat::csvRow(info));
  }
}

int VRPN_CALLBACK PrintSession::onText(void* userdata, vrpn_HANDLERPARAM p) {
  Device* d = static_cast<Device*>(userdata);
  char msg[vrpn_MAX_TEXT_LEN];
  vrpn_TEXT_SEVERITY severity;
  vrpn_uint32 level;
  if (vrpn_BaseClassUnique::decode_text_message_from_buffer(msg, &severity, &level, p.buffer, p.payload_len) != 0) {
    // A text that cannot be decoded is dropped; a nonzero return would tell VRPN that the handler
    // failed.
    return 0;
  }
  const char* word = severity == vrpn_TEXT_NORMAL ? "Message" : severity == vrpn_TEXT_WARNING ? "Warning" : "Error";
  nodvane::writeDiagnosticLinef("VRPN %s (%u) from %s: %s", word, level, d->name.c_str(), msg);
  return 0;
}

int VRPN_CALLBACK PrintSession::onPong(void* userdata, vrpn_HANDLERPARAM) {
  Device* d = static_cast<Device*>(userdata);
  // A pong proves the device is served but is no report, so d_reports and d_lastReport stay as
  // they are.
  d->session->heard(*d);
  return 0;
}

int VRPN_CALLBACK PrintSession::onConnected(void* userdata, vrpn_HANDLERPARAM p) {
  // Runs for each server, whichever device is recorded, and stamps the event with the message's
  // own time.
  static_cast<PrintSession*>(userdata)->csvLine(ReportFormat::csvEvent(p.msg_time, "connected"));
  return 0;
}

int VRPN_CALLBACK PrintSession::onDropped(void* userdata, vrpn_HANDLERPARAM p) {
  static_cast<PrintSession*>(userdata)->csvLine(ReportFormat::csvEvent(p.msg_time, "disconnected"));
  return 0;
}
