// Without windows, a failed stage ends the program (exit status 1) or, with
// a retry interval, is reset once per failure after the interval.
#include <gtest/gtest.h>

#include "gui/StageFailurePolicy.h"

namespace {

TEST(StageFailurePolicy, WithoutARetryAFailureEndsTheProgramWithStatus1) {
  StageFailurePolicy policy;
  EXPECT_FALSE(policy.ending());
  EXPECT_EQ(policy.exitStatus(), 0);
  EXPECT_EQ(policy.stageFailed(StageRow::Server, 10.0),
            "VRPN Server Connection failed: ending the program with exit status 1 "
            "(nodvane --retry SECONDS would reset it instead)");
  EXPECT_TRUE(policy.ending());
  EXPECT_EQ(policy.exitStatus(), 1);
  EXPECT_FALSE(policy.dueReset(1e9).has_value());
}

TEST(StageFailurePolicy, WithARetryEachFailureGivesOneResetOfItsStageAfterTheInterval) {
  StageFailurePolicy policy(2.5);
  EXPECT_FALSE(policy.dueReset(0.0).has_value());
  EXPECT_EQ(policy.stageFailed(StageRow::Wiimote, 100.0), "Wiimote Device failed: resetting it in 2.5 s (--retry)");
  EXPECT_FALSE(policy.ending());
  EXPECT_FALSE(policy.dueReset(102.4).has_value());
  EXPECT_EQ(policy.dueReset(102.5), StageRow::Wiimote);
  EXPECT_FALSE(policy.dueReset(200.0).has_value()) << "one reset per failure";

  // The reset failed again, a later stage this time: its own reset, from the new failure's time.
  policy.stageFailed(StageRow::Client, 300.0);
  EXPECT_FALSE(policy.dueReset(302.0).has_value());
  EXPECT_EQ(policy.dueReset(303.0), StageRow::Client);
  EXPECT_EQ(policy.exitStatus(), 0);
}

}  // namespace
