#include "gui/QuitSignals.h"

#include <FL/Fl.H>
#include <signal.h>

#include <cstring>

#include "base/Diagnostics.h"
#include "gui/NodvaneGUI.h"

namespace {

// The signal that asked the program to end, 0 while none did.
volatile sig_atomic_t quitSignal = 0;
// The end of the program was announced on standard error.
bool quitReported = false;

void onQuitSignal(int signalNumber) {
  quitSignal = signalNumber;
  signal(signalNumber, SIG_DFL);  // async-signal-safe
}

// An open menu holds the grab and its loop ends only on input, not when
// windows are hidden: it gets the Escape key the user would press.
void closeOpenMenu() {
  Fl_Window* grab = Fl::grab();
  if (!grab) return;
  Fl::e_keysym = FL_Escape;
  Fl::e_text = const_cast<char*>("");
  Fl::e_length = 0;
  Fl::handle(FL_KEYBOARD, grab);
}

void quitWatch(void*) {
  if (quitSignal != 0) {
    closeOpenMenu();
    hideAllWindows(nullptr, nullptr);
  }
  Fl::repeat_timeout(0.1, quitWatch);
}

}  // namespace

void installQuitHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = onQuitSignal;
  sigemptyset(&action.sa_mask);
  // Restart interrupted system calls of other threads (the Wii Remote
  // device's); the main loop notices the request within one turn.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A hang-up (the terminal closed) is a request to end, as in most daemons.
  sigaction(SIGHUP, &action, nullptr);
  // The sockets send with MSG_NOSIGNAL already; this covers standard error
  // and any other descriptor.
  signal(SIGPIPE, SIG_IGN);
}

void startQuitWatch() {
  if (!Fl::has_timeout(quitWatch)) Fl::add_timeout(0.1, quitWatch);
}

bool quitRequested() { return quitSignal != 0; }

void reportQuit() {
  if (quitReported) return;
  quitReported = true;
  nodvane::writeDiagnosticLine(quitSignal == SIGINT   ? "SIGINT received: ending the program"
                               : quitSignal == SIGHUP ? "SIGHUP received: ending the program"
                                                      : "SIGTERM received: ending the program");
}

void clearQuitRequest() {
  quitSignal = 0;
  quitReported = false;
}
