#include "PrintSession.h"

#include <cerrno>
#include <cstring>

#include "ReportFormat.h"

PrintSession::PrintSession(const PrintOptions& options, FILE* out, FILE* err)
    : d_options(options), d_out(out), d_err(err), d_csv(nullptr), d_recorded(nullptr), d_columnsWritten(false), d_reports(0) {
  for (size_t i = 0; i < options.devices.size(); ++i) {
    const std::string& full = options.devices[i];
    std::unique_ptr<Device> d(new Device());
    d->session = this;
    d->name = full.substr(0, full.rfind('@'));
    d->outputSent = false;
    d->tracker.reset(new vrpn_Tracker_Remote(full.c_str()));
    d->tracker->shutup = true;  // one warning source is enough: the analog remote's
    d->tracker->register_change_handler(d.get(), onTracker);
    // The tracker remote opened (or shares) the connection; the others reuse it.
    vrpn_Connection* c = d->tracker->connectionPtr();
    d->analog.reset(new vrpn_Analog_Remote(full.c_str(), c));
    d->analog->register_change_handler(d.get(), onAnalog);
    if (options.sendOutput) {
      d->output.reset(new vrpn_Analog_Output_Remote(full.c_str(), c));
      d->output->shutup = true;
    }
    if (c != nullptr) {
      auto reg = [&](const char* type, vrpn_MESSAGEHANDLER h, void* u, vrpn_int32 sender) {
        vrpn_int32 t = c->register_message_type(type);
        if (t >= 0 && c->register_handler(t, h, u, sender) == 0) d_registrations.push_back({c, t, h, u, sender});
      };
      reg("vrpn_Base text_message", onText, d.get(), c->register_sender(d->name.c_str()));
      bool seen = false;  // devices on one host share a connection: one set of events
      for (const Registration& r : d_registrations) seen |= r.connection == c && r.handler == onConnected;
      if (!seen) {
        reg(vrpn_got_connection, onConnected, this, vrpn_ANY_SENDER);
        reg(vrpn_dropped_connection, onDropped, this, vrpn_ANY_SENDER);
      }
    }
    d_devices.push_back(std::move(d));
  }
}

PrintSession::~PrintSession() {
  for (const Registration& r : d_registrations) {
    r.connection->unregister_handler(r.type, r.handler, r.userdata, r.sender);
  }
  d_devices.clear();
  if (d_csv != nullptr) std::fclose(d_csv);
}

bool PrintSession::openCsv() {
  if (d_options.csvPath.empty()) return true;
  d_csv = std::fopen(d_options.csvPath.c_str(), "w");
  if (d_csv == nullptr) {
    std::fprintf(d_err, "nodvane-print: cannot write \"%s\": %s\n", d_options.csvPath.c_str(), std::strerror(errno));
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

void PrintSession::counted() { ++d_reports; }

void PrintSession::turn() {
  for (const std::unique_ptr<Device>& d : d_devices) {
    d->tracker->mainloop();
    d->analog->mainloop();
    if (d->output) {
      d->output->mainloop();
      vrpn_Connection* c = d->output->connectionPtr();
      if (!d->outputSent && c != nullptr && c->connected()) {
        d->outputSent = true;
        if (d->output->request_change_channel_value(static_cast<unsigned>(d_options.outputChannel),
                                                    d_options.outputValue)) {
          std::fprintf(d_err, "nodvane-print: asked %s to set output channel %d to %s\n", d->name.c_str(),
                       d_options.outputChannel, ReportFormat::number(d_options.outputValue).c_str());
          {
            struct timeval now;
            vrpn_gettimeofday(&now, NULL);
            const char* known = d_options.outputChannel == 0 ? "rumble"
                                : d_options.outputChannel == 1 ? "sensitivity"
                                                               : nullptr;
            const std::string name = known != nullptr ? known : "output" + std::to_string(d_options.outputChannel);
            csvLine(ReportFormat::csvEvent(now, name, true, d_options.outputValue));
          }
        } else {
          std::fprintf(d_err, "nodvane-print: could not send the output request to %s\n", d->name.c_str());
        }
      }
    }
  }
}

void VRPN_CALLBACK PrintSession::onTracker(void* userdata, const vrpn_TRACKERCB info) {
  Device* d = static_cast<Device*>(userdata);
  PrintSession* s = d->session;
  if (s->limitReached()) return;
  s->counted();
  if (!s->d_options.quiet) {
    std::fputs((ReportFormat::trackerLine(d->name, info) + "\n").c_str(), s->d_out);
  }
}

void VRPN_CALLBACK PrintSession::onAnalog(void* userdata, const vrpn_ANALOGCB info) {
  Device* d = static_cast<Device*>(userdata);
  PrintSession* s = d->session;
  if (s->limitReached()) return;
  s->counted();
  if (!s->d_options.quiet) {
    std::fputs((ReportFormat::analogLine(d->name, info) + "\n").c_str(), s->d_out);
  }
  if (s->d_recorded == nullptr) s->d_recorded = d;
  if (s->d_recorded == d && s->d_csv != nullptr) {
    if (!s->d_columnsWritten) {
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
    return 0;
  }
  const char* word = severity == vrpn_TEXT_NORMAL ? "Message" : severity == vrpn_TEXT_WARNING ? "Warning" : "Error";
  std::fprintf(d->session->d_err, "VRPN %s (%u) from %s: %s\n", word, level, d->name.c_str(), msg);
  return 0;
}

int VRPN_CALLBACK PrintSession::onConnected(void* userdata, vrpn_HANDLERPARAM p) {
  static_cast<PrintSession*>(userdata)->csvLine(ReportFormat::csvEvent(p.msg_time, "connected"));
  return 0;
}

int VRPN_CALLBACK PrintSession::onDropped(void* userdata, vrpn_HANDLERPARAM p) {
  static_cast<PrintSession*>(userdata)->csvLine(ReportFormat::csvEvent(p.msg_time, "disconnected"));
  return 0;
}
