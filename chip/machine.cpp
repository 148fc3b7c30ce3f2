// The emulated chip's face to the simulated board.
#include "machine.h"

#include "core.h"
#include "image.h"

namespace chip {

std::unique_ptr<Machine> Machine::open(const std::string &path, Wiring &w, const Config &c,
                                       std::string &err) {
  BootImage image;
  if (!load_image(path, image, err)) return nullptr;
  std::unique_ptr<Core> core(new Core(std::move(image), w, c));
  if (!core->load_store(err)) return nullptr;
  if (!core->stopped().empty()) {
    err = core->stopped();
    return nullptr;
  }
  return std::unique_ptr<Machine>(new Machine(std::move(core)));
}

Machine::Machine(std::unique_ptr<Core> core) : core_(std::move(core)) {}
Machine::~Machine() = default;

Kind Machine::kind() const { return core_->kind; }
void Machine::run_until(double t_ns) { core_->run_until(t_ns); }
double Machine::now_ns() const { return core_->now_ns(); }
const std::string &Machine::stopped() const { return core_->stopped(); }
bool Machine::power_cut() const { return core_->cut(); }
bool Machine::bootsel() const { return core_->bootsel(); }
void Machine::host_write(const uint8_t *p, size_t n) { core_->usb.host_write(p, n); }
size_t Machine::host_pending() const { return core_->usb.host_pending(); }
void Machine::set_dtr(bool open) { core_->usb.set_dtr(open); }
size_t Machine::host_line_pending() const { return core_->usb.line_pending(); }
void Machine::set_baud(uint32_t baud) { core_->usb.set_baud(baud); }
std::string Machine::usb_serial() const { return core_->usb.serial(); }
bool Machine::usb_configured() const { return core_->usb.configured(); }
Stats Machine::stats() const { return core_->stats(); }

static bool find_register(const Models &m, const std::string &block, const std::string &reg,
                          Block *&b, uint32_t &offset) {
  b = m.find(block);
  if (!b) return false;
  const SvdBlock &svd = b->svd();
  for (size_t i = 0; i < svd.count; i++)
    if (reg == svd.regs[i].name) {
      offset = svd.regs[i].offset;
      return true;
    }
  return false;
}

bool Machine::peek_register(const std::string &block, const std::string &reg, uint32_t &v) const {
  Block *b;
  uint32_t offset;
  if (!find_register(core_->m, block, reg, b, offset)) return false;
  v = b->peek(offset);
  return true;
}

bool Machine::poke_register(const std::string &block, const std::string &reg, uint32_t v) {
  Block *b;
  uint32_t offset;
  if (!find_register(core_->m, block, reg, b, offset)) return false;
  b->poke(offset, v);
  return true;
}
std::string Machine::profile_report() const { return core_->profile_report(); }

}  // namespace chip
