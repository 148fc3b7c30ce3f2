// The test fixture: a board on the virtual clock with a scripted host link, booted through setup().
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host/board.h"
#include "host/scripted_link.h"
#include "sim/front_end.h"
#include "sim/rig.h"
#include "src/protocol_defines.h"  // the command codes frame() is given by name

namespace zebtest {

// Bytes of a binary frame as the client encodes it, with the two pad bytes given.
std::string frame(double code, double arg, unsigned char pad0 = 0, unsigned char pad1 = 0);

// Reads the little-endian double at byte offset `at` of s.
double double_at(const std::string &s, size_t at);

// A traced rig on a flash directory of its own.
sim::RigOptions traced_rig();

class Firmware : public ::testing::Test {
 protected:
  sim::Rig rig{traced_rig()};
  sim::ScriptedLink &link = rig.link;
  // The simulated analogue front end on the board's bus and select lines.
  sim::FrontEnd &front_end = rig.fe;
  std::string flash_dir = rig.flash_dir();

  void SetUp() override;
  void TearDown() override;

  sim::Board &board() { return sim::board(); }
  uint64_t now() { return sim::board().now_us; }
  // Power-up of the firmware from setup(); the start-up output is dropped unless kept.
  void boot(bool keep_output = false);

  // Bytes arriving on the host link now.
  void send(const std::string &bytes);
  void send_frame(double code, double arg) { send(frame(code, arg)); }
  // A text line, ended by a carriage return.
  void send_line(const std::string &line) { send(line + "\r"); }

  void run_passes(int n);
  // Runs loop passes until the clock has moved on by ms.
  void run_for_ms(uint64_t ms);
  // What the firmware wrote since the last call.
  std::string output() { return link.take(); }
};

}  // namespace zebtest
