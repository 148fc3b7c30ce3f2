// The simulated rig: what it wires, what it schedules, and what it leaves behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "sim/rig.h"

namespace {

namespace fs = std::filesystem;

// A private flash directory exists while the rig does and is gone with it; a given one stays.
TEST(Rig, PrivateFlashGoesWithTheRigAndAGivenOneStays) {
  std::string dir;
  {
    sim::RigOptions o;
    o.private_flash = true;
    sim::Rig rig(o);
    dir = rig.flash_dir();
    ASSERT_FALSE(dir.empty());
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(rig.board().flash_dir, dir);
    {
      sim::RigOptions kept;
      kept.flash_dir = dir;
      sim::Rig other(kept);
    }
    EXPECT_TRUE(fs::is_directory(dir)) << "a rig removed a directory it did not make";
  }
  EXPECT_FALSE(fs::exists(dir));
}

// A change scheduled at a board time happens when the clock gets there, once; one scheduled for
// a time already passed happens at once.
TEST(Rig, ScheduledChangeHappensOnceWhenTheClockGetsThere) {
  sim::Rig rig;
  int calls = 0;
  rig.at(5000, [&](sim::Rig &) { ++calls; });
  rig.board().advance(4999);
  EXPECT_EQ(calls, 0);
  rig.board().advance(1);
  EXPECT_EQ(calls, 1);
  rig.board().advance(100000);
  EXPECT_EQ(calls, 1);
  rig.at(0, [&](sim::Rig &) { calls += 10; });
  EXPECT_EQ(calls, 11);
}

// The board is wired to the rig's parts, and back to none once the rig is gone; renew() wires
// fresh parts, the furnace back at room temperature.
TEST(Rig, WiresTheBoardAndLeavesItBlank) {
  {
    sim::RigOptions o;
    o.furnace = true;
    o.start_us = 123;
    sim::Rig rig(o);
    EXPECT_EQ(rig.board().link, &rig.link);
    EXPECT_EQ(rig.board().front_end, &rig.fe);
    EXPECT_EQ(rig.now_us(), 123u);
    EXPECT_TRUE(rig.has_furnace());
    rig.link.arrive("x", 0);
    rig.renew();
    EXPECT_EQ(rig.link.pending(), 0u);
    EXPECT_EQ(rig.now_us(), 123u);
    EXPECT_TRUE(rig.has_furnace());
    EXPECT_EQ(rig.board().link, &rig.link);
  }
  EXPECT_EQ(sim::board().link, nullptr);
  EXPECT_EQ(sim::board().front_end, nullptr);
  EXPECT_TRUE(sim::board().on_advance.empty());
}

}  // namespace
