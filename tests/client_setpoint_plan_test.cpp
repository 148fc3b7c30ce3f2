// The set-point a program asks for, as the program editor draws it.
#include <gtest/gtest.h>

#include "client/program_file.h"
#include "client/setpoint_plan.h"

namespace zebtest {

TEST(SetpointPlan, RampsHoldsAndWaitsFollowTheProgram) {
  struct Case {
    const char *what, *program;
    std::vector<zeb::PlanPoint> plan;
  } cases[] = {
      {"a ramp from the power-up set-point, a hold, a ramp down",
       "PROGRAM\nRATE 10 K/min\nTO 115\nHOLD 2 min\nRATE 5 K/min\nTO 65\n",
       {{0, 15, false}, {600, 115, false}, {720, 115, false}, {1320, 65, false}}},
      {"TP0 starts from the room",
       "TP0\nPROGRAM\nRATE 10 K/min\nTO 35\n",
       {{0, 25, false}, {60, 35, false}}},
      {"a target before any rate is a step",
       "PROGRAM\nTO 50\nRATE 10 K/min\nTO 60\n",
       {{0, 15, false}, {0, 50, false}, {60, 60, false}}},
      {"COOL and BACK wait for an unknown time",
       "PROGRAM\nRATE 60 K/min\nTO 75\nCOOL\nBACK 40\n",
       {{0, 15, false}, {60, 75, true}, {60, 40, true}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    zeb::Program p;
    std::vector<std::string> errors;
    ASSERT_TRUE(zeb::parse_program(c.program, "p.zeb", p, errors)) << errors[0];
    std::vector<zeb::PlanPoint> plan = zeb::setpoint_plan(p);
    ASSERT_EQ(plan.size(), c.plan.size());
    for (size_t i = 0; i < plan.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_NEAR(plan[i].t_s, c.plan[i].t_s, 1e-6);
      EXPECT_NEAR(plan[i].setpoint_C, c.plan[i].setpoint_C, 1e-9);
      EXPECT_EQ(plan[i].waits, c.plan[i].waits);
    }
  }
}

}  // namespace zebtest
