// The RP2040 board image in rp2040js (a node child process, emu/zeb_emu.js): a second,
// independent model of that chip beside the Unicorn engine, its pipes carrying the lines, the bus
// and the port to the shared board side.
#pragma once

#include <signal.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "image_engine.h"

namespace zebsim {

// Where the node program and the glue script are: ZEB_NODE (default: node on the PATH) and
// ZEB_EMU_SCRIPT, else emu/zeb_emu.js beside the executable's tree or the source tree.
std::string emu_node_program();
std::string emu_script(std::string &why_not);

// Set from a signal handler (SIGINT, SIGTERM): a wait for the emulator gives up at once, so that
// zeb-sim ends even while the chip's process does not answer.
extern volatile sig_atomic_t emu_interrupted;

class NodeEngine : public ImageEngine {
 public:
  ~NodeEngine() override;

  bool start(sim::Board &b, const EmuConfig &c, std::string &err) override;
  bool run(uint64_t us) override;
  // Ends the child: asked to quit, and killed if it has not gone within a second.
  void stop() override;

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::vector<uint8_t> in_;

  bool send(char type, const void *payload, size_t n);
  bool read_exact(void *buf, size_t n);
  // Handles one message; false when it was the end of a slice or the chip stopped.
  bool handle(char type, const std::vector<uint8_t> &p);
  void feed_host();
};

}  // namespace zebsim
