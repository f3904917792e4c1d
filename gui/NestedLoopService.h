#pragma once
// Keeps the chain serviced while the toolkit runs a loop of its own, which
// the main loop does not turn during, without a clock of its own: the running
// chain's descriptors (TrackingDisplay::watchChain) are watched with the
// toolkit (Fl::add_fd), and one that is readable calls the controller's
// serviceChain (app/TrackingControl.h), which takes what made it readable;
// one toolkit timeout at the controller's serviceDue, set again after each
// servicing and each main-loop wait, keeps the head tracker's interval
// reports on time (it services only when serviceDue has come: FLTK runs a
// timeout that came due in one wait at the start of the next, after the
// main loop's turn may have serviced the chain). The same callbacks run in the main loop's own poll and
// wait (mainWait), where they service the chain in the turn's stead.
//
// FLTK runs its descriptor callbacks and timeouts in every Fl::wait and
// Fl::check, so this covers menu tracking, fl_alert and fl_choice, FLTK's
// own file chooser and the GUI manager's timed waits. It does not cover the
// native GTK file dialog, whose loop runs no FLTK callback: NativeFileChooser
// adds a GLib source for that one (gui/GlibServiceSource.h).
//
// FLTK waits with select(2): a descriptor at or above FD_SETSIZE cannot be
// watched. While the chain has one, the main loop's wait and the timeout
// are held to 1 ms instead, and the chain is serviced that often.
//
// Threading: the program's one thread.

#include <vector>

class TrackingControl;

class NestedLoopService {
 public:
  // Does not take ownership of the controller; watches nothing yet.
  explicit NestedLoopService(TrackingControl& controller);
  // Leaves every descriptor and the timeout; does not touch the controller,
  // which may be gone.
  ~NestedLoopService();
  NestedLoopService(const NestedLoopService&) = delete;
  NestedLoopService& operator=(const NestedLoopService&) = delete;

  // Watches `fds` (negative entries left out) instead of the descriptors
  // watched so far, and sets the timeout at the controller's serviceDue
  // (none when it is the time_point's maximum).
  void watch(const std::vector<int>& fds);
  // The main loop's wait: the timeout set at serviceDue, Fl::wait for up to
  // `seconds`, then the timeout set again. Fl::wait's result: > 0 when a descriptor (the chain's, the X
  // connection's) was ready, 0 when the time or a toolkit timeout ended it,
  // < 0 when it failed.
  double mainWait(double seconds);
  // How many times a watched descriptor's callback ran: a wait whose result
  // is no larger than the calls made meanwhile ended for the chain only.
  unsigned long readyCalls() const { return d_readyCalls; }

 private:
  static void descriptorReady(int fd, void* self);
  static void due(void* self);
  void service();
  void keepSchedule();

  TrackingControl& d_controller;
  std::vector<int> d_watched;
  bool d_unwatchable = false;  // the chain has a descriptor select cannot take
  unsigned long d_readyCalls = 0;
};
