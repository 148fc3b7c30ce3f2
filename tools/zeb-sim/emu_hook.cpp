// The engine choice of zeb-sim's modes: native firmware passes or slices of the emulated chip.
#include "emu_hook.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "host/board.h"
#include "node_engine.h"
#include "tools/common/sim_transport.h"
#include "unicorn_engine.h"

namespace zebsim {

// A slice of us of the emulated chip; false once the chip has stopped for good.
static bool emu_slice(uint64_t us);

namespace {

// A slice of the emulated chip between looks at the host link.
const uint64_t kSliceUs = 1000;

std::string g_image;
bool g_input_blocks = false;

std::string g_engine = "unicorn";

ImageEngine &engine() {
  static UnicornEngine unicorn;
  static NodeEngine node;
  if (g_engine == "rp2040js") return node;
  return unicorn;
}

// The in-process host end over the emulated chip: as SimTransport, with slices for passes.
class EmuTransport : public zeb::Transport {
 public:
  explicit EmuTransport(sim::ScriptedLink &link) : link_(link) {}
  void send(const std::string &bytes) override { link_.arrive(bytes, sim::board().now_us); }
  // Time-outs are rounded up to whole microseconds, and the last slice stops at the end of the
  // wait: a wait that is not yet over always moves the clock.
  std::string receive(double timeout_s) override {
    uint64_t until = sim::board().now_us + static_cast<uint64_t>(ceil(timeout_s * 1e6));
    for (;;) {
      std::string out = link_.take();
      if (!out.empty() || !slice_until(until)) return out;
    }
  }
  double now() override { return sim::board().now_us / 1e6; }
  void wait(double seconds) override {
    uint64_t until = sim::board().now_us + static_cast<uint64_t>(ceil(seconds * 1e6));
    while (slice_until(until)) {
    }
  }

 private:
  // One slice towards until; false once it is reached or the chip has stopped.
  static bool slice_until(uint64_t until) {
    uint64_t now = sim::board().now_us;
    if (now >= until) return false;
    return emu_slice(std::min(kSliceUs, until - now));
  }

  sim::ScriptedLink &link_;
};

}  // namespace

void use_image(const std::string &path) { g_image = path; }

void use_engine(const std::string &name) { g_engine = name; }

const std::string &image_path() { return g_image; }

bool emulating() { return !g_image.empty(); }

void emu_input_blocks(bool blocks) { g_input_blocks = blocks; }

bool board_boot() {
  if (!emulating()) {
    sim::boot();
    return true;
  }
  sim::Board &b = sim::board();
  b.power_on_reset();
  EmuConfig c;
  c.image = g_image;
  c.flash_dir = b.flash_dir;
  c.input_when_idle = g_input_blocks;
  std::string err;
  if (!engine().start(b, c, err)) {
    fprintf(stderr, "zeb-sim: --image: %s\n", err.c_str());
    return false;
  }
  return true;
}

bool board_pass() {
  if (!emulating()) {
    sim::run_pass();
    return true;
  }
  return emu_slice(kSliceUs);
}

static bool emu_slice(uint64_t us) {
  if (engine().run(us)) return true;
  static bool told = false;
  if (!told) {
    told = true;
    fprintf(stderr, "zeb-sim: %s\n", engine().stopped().c_str());
  }
  return false;
}

bool board_drained(bool link_drained) {
  return link_drained && (!emulating() || engine().taken_all());
}

bool board_answered() { return !emulating() || engine().idle(); }

uint64_t board_port_down_us() { return emulating() ? engine().unconfigured_us() : 0; }

uint64_t board_start_up_us() { return ImageEngine::kStartUpUs; }

int board_exit_status(int status) {
  if (!emulating() || engine().stopped().empty() || engine().bootsel()) return status;
  return engine().power_cut() ? 3 : 1;
}

void board_shutdown() {
  if (!emulating()) return;
  const char *profile = getenv("ZEB_EMU_PROFILE");
  static bool reported = false;
  std::string summary = reported ? "" : engine().summary();
  reported = true;
  if (profile && *profile && !summary.empty()) {
    FILE *f = strcmp(profile, "-") == 0 ? stderr : fopen(profile, "w");
    if (f) {
      fprintf(f, "%s%s", summary.c_str(), summary.back() == '\n' ? "" : "\n");
      if (f != stderr) fclose(f);
    }
  }
  engine().stop();
}

std::unique_ptr<zeb::Transport> make_transport(sim::ScriptedLink &link) {
  if (emulating()) return std::unique_ptr<zeb::Transport>(new EmuTransport(link));
  return std::unique_ptr<zeb::Transport>(new zeb::SimTransport(link));
}

}  // namespace zebsim
