// A VRPN program as driver and client code written for VRPN is: only VRPN's
// public headers, classes, members and functions, nothing of this layer's
// own (no test framework either). It must compile against the layer and run:
//
//   - a tracker server subclass that fills d_sensor, pos, d_quat and
//     timestamp itself and sends them with encode_to and pack_message;
//   - an analog server subclass (channel, num_channel, report_changes) and a
//     button server subclass of vrpn_Button_Filter (buttons, num_buttons);
//   - a vrpn_Analog_Output_Server;
//   - clients by name, "Device@localhost", with the remotes' callbacks.
//
// Serves VRPN's default port, 3883. Exit status 0 when every callback saw
// what the servers sent, 1 otherwise (the reason on standard error).
#include <stdio.h>
#include <string.h>

#include "vrpn_Analog.h"
#include "vrpn_Analog_Output.h"
#include "vrpn_Button.h"
#include "vrpn_Connection.h"
#include "vrpn_Tracker.h"

class myTracker : public vrpn_Tracker {
 public:
  myTracker(vrpn_Connection* c) : vrpn_Tracker("Tracker0", c) {}

  virtual void mainloop() {
    server_mainloop();
    vrpn_gettimeofday(&timestamp, NULL);
    d_sensor = 1;
    pos[0] = 0.25;
    pos[1] = -0.5;
    pos[2] = 1.5;
    d_quat[0] = 0.0;
    d_quat[1] = 0.0;
    d_quat[2] = 0.6;
    d_quat[3] = 0.8;
    char msgbuf[1000];
    int len = encode_to(msgbuf);
    if (d_connection->pack_message(len, timestamp, position_m_id, d_sender_id, msgbuf, vrpn_CONNECTION_LOW_LATENCY)) {
      fprintf(stderr, "myTracker: can't write message: tossing\n");
    }
    last_sent = timestamp;
  }

  struct timeval last_sent;
};

class myAnalog : public vrpn_Analog {
 public:
  myAnalog(vrpn_Connection* c) : vrpn_Analog("Analog0", c) { num_channel = 3; }

  virtual void mainloop() {
    server_mainloop();
    channel[0] = 1.0;
    channel[1] = -2.5;
    channel[2] = 0.125;
    vrpn_gettimeofday(&timestamp, NULL);
    // Sends only when a channel changed since the last report, so once;
    // a client that connects later asks again (see main).
    report_changes();
  }

  void again() { last[0] = -1.0; }
};

class myButtons : public vrpn_Button_Filter {
 public:
  myButtons(vrpn_Connection* c) : vrpn_Button_Filter("Button0", c) { num_buttons = 4; }

  virtual void mainloop() {
    server_mainloop();
    vrpn_gettimeofday(&timestamp, NULL);
    buttons[2] = pressed ? 1 : 0;
    report_changes();
  }

  bool pressed = false;
};

struct Seen {
  int tracker_reports;
  vrpn_TRACKERCB tracker;
  int analog_reports;
  vrpn_ANALOGCB analog;
  int button_reports;
  vrpn_BUTTONCB button;
};

void VRPN_CALLBACK handle_tracker(void* userdata, const vrpn_TRACKERCB t) {
  Seen* seen = static_cast<Seen*>(userdata);
  seen->tracker = t;
  seen->tracker_reports++;
}

void VRPN_CALLBACK handle_analog(void* userdata, const vrpn_ANALOGCB a) {
  Seen* seen = static_cast<Seen*>(userdata);
  seen->analog = a;
  seen->analog_reports++;
}

void VRPN_CALLBACK handle_button(void* userdata, const vrpn_BUTTONCB b) {
  Seen* seen = static_cast<Seen*>(userdata);
  seen->button = b;
  seen->button_reports++;
}

int failures = 0;

void check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "vrpn_api_program: %s\n", what);
    failures++;
  }
}

int main() {
  vrpn_Connection* connection = vrpn_create_server_connection();
  if (connection == NULL || !connection->doing_okay()) {
    fprintf(stderr, "vrpn_api_program: cannot serve port %d\n", vrpn_DEFAULT_LISTEN_PORT_NO);
    return 1;
  }
  myTracker* tracker = new myTracker(connection);
  myAnalog* analog = new myAnalog(connection);
  myButtons* buttons = new myButtons(connection);
  vrpn_Analog_Output_Server* output = new vrpn_Analog_Output_Server("Output0", connection, 2);

  Seen seen;
  memset(&seen, 0, sizeof seen);
  vrpn_Tracker_Remote* tkr = new vrpn_Tracker_Remote("Tracker0@localhost");
  tkr->register_change_handler(&seen, handle_tracker, 1);  // sensor 1 only
  vrpn_Analog_Remote* ana = new vrpn_Analog_Remote("Analog0@localhost");
  ana->register_change_handler(&seen, handle_analog);
  vrpn_Button_Remote* btn = new vrpn_Button_Remote("Button0@localhost");
  btn->register_change_handler(&seen, handle_button);
  vrpn_Analog_Output_Remote* aout = new vrpn_Analog_Output_Remote("Output0@localhost");

  // At most 20 s of turns (a client connects within about 2 s).
  bool done = false;
  for (int turn = 0; turn < 20000 && !done; turn++) {
    tracker->mainloop();
    analog->mainloop();
    buttons->mainloop();
    output->mainloop();
    connection->mainloop();
    tkr->mainloop();
    ana->mainloop();
    btn->mainloop();
    aout->mainloop();
    if (tkr->connectionPtr()->connected() && turn % 100 == 0) {
      // Each report again until it arrived: the first may have gone out
      // before the client was there.
      if (seen.analog_reports == 0) analog->again();
      buttons->pressed = !buttons->pressed;
      aout->request_change_channel_value(1, 0.75);
    }
    done = seen.tracker_reports > 0 && seen.analog_reports > 0 && seen.button_reports > 0 &&
           output->o_channels()[1] == 0.75;
    vrpn_SleepMsecs(1);
  }

  check(seen.tracker_reports > 0, "no tracker report arrived");
  check(seen.tracker.sensor == 1, "the tracker report is not of sensor 1");
  check(seen.tracker.pos[0] == 0.25 && seen.tracker.pos[1] == -0.5 && seen.tracker.pos[2] == 1.5,
        "the tracker report carries another position");
  check(seen.tracker.quat[0] == 0.0 && seen.tracker.quat[1] == 0.0 && seen.tracker.quat[2] == 0.6 &&
            seen.tracker.quat[3] == 0.8,
        "the tracker report carries another orientation");
  check(seen.tracker.msg_time.tv_sec > 0 && (seen.tracker.msg_time.tv_sec < tracker->last_sent.tv_sec ||
                                             (seen.tracker.msg_time.tv_sec == tracker->last_sent.tv_sec &&
                                              seen.tracker.msg_time.tv_usec <= tracker->last_sent.tv_usec)),
        "the tracker report's time is not a time stamp the server sent");
  check(seen.analog_reports > 0, "no analog report arrived");
  check(seen.analog.num_channel == 3 && seen.analog.channel[0] == 1.0 && seen.analog.channel[1] == -2.5 &&
            seen.analog.channel[2] == 0.125,
        "the analog report carries other channels");
  check(seen.button_reports > 0, "no button report arrived");
  check(seen.button.button == 2 && (seen.button.state == 0 || seen.button.state == 1),
        "the button report names another button");
  check(output->o_channels()[1] == 0.75, "the analog output request did not arrive");

  delete aout;
  delete btn;
  delete ana;
  delete tkr;
  delete output;
  delete buttons;
  delete analog;
  delete tracker;
  connection->removeReference();
  if (failures == 0) printf("vrpn_api_program: every callback saw what the servers sent\n");
  return failures == 0 ? 0 : 1;
}
