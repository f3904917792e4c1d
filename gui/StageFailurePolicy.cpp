/*
 * Turns a stage failure into either a lasting decision to end or a single pending reset, which the
 * caller collects by polling dueReset.
 */
#include "gui/StageFailurePolicy.h"

#include <sstream>

StageFailurePolicy::StageFailurePolicy(std::optional<double> retrySeconds) : retry(retrySeconds) {}

std::string StageFailurePolicy::stageFailed(StageRow::Group group, double now) {
  const std::string stage = StageRow::groupTitle(group);
  if (!retry) {
    end = true;
    pendingGroup.reset();
    return stage + " failed: ending the program with exit status 1 (nodvane --retry SECONDS would reset it instead)";
  }
  // A newer failure replaces a pending reset: failing at 10 s with a 5 s retry makes it due from
  // 15 s on.
  pendingGroup = group;
  dueAt = now + *retry;
  std::ostringstream line;
  line << stage << " failed: resetting it in " << *retry << " s (--retry)";
  return line.str();
}

std::optional<StageRow::Group> StageFailurePolicy::dueReset(double now) {
  if (!pendingGroup || now < dueAt) return std::nullopt;
  std::optional<StageRow::Group> due = pendingGroup;
  pendingGroup.reset();
  return due;
}
