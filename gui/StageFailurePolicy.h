#pragma once
#include <optional>
#include <string>

#include "gui/StageRow.h"

// What the program does without windows when a stage of the chain fails.
// There is no Reset button to press, and a service manager must see that
// the start failed: the program ends with exit status 1. With a retry
// interval (nodvane --retry SECONDS) it resets the failed stage instead,
// as the stage's Reset button would, once the interval has passed after
// each failure (for a port that another program will free).
//
// Pure: the caller passes the time (seconds on a steady clock) and does the
// reset (StageRow::reset) and the ending. Used by the HeadlessDisplay
// (gui/HeadlessDisplay.h), on the program's one thread.
class StageFailurePolicy {
 public:
  explicit StageFailurePolicy(std::optional<double> retrySeconds = std::nullopt);

  // The stage of `group` failed at `now`. Returns the line that says what
  // follows ("... ending the program with exit status 1 ..." or "...
  // resetting it in N s ...").
  std::string stageFailed(StageRow::Group group, double now);
  // A stage failed and no retry was asked for: the program ends.
  bool ending() const { return end; }
  // The group whose reset is due at `now`, once per failure; empty while
  // none is due.
  std::optional<StageRow::Group> dueReset(double now);
  // 1 once ending, else 0.
  int exitStatus() const { return end ? 1 : 0; }

 private:
  std::optional<double> retry;
  bool end = false;
  std::optional<StageRow::Group> pendingGroup;
  double dueAt = 0;
};
