// The GPIO path from SIO to the pin (RP2040 2.3.1 and 2.19, RP2350 3.1 and 9): SIO's output and
// enable, the pin's function in IO_BANK0, and its pad, which on the RP2350 stays isolated (holding
// its last state, driving nothing new) until the firmware releases it.
#include <string>

#include "core.h"

namespace chip {

namespace {

constexpr uint32_t kFuncSio = 5;
constexpr uint32_t kPadOd = 1u << 7, kPadIso = 1u << 8;
constexpr int kPins = 30;

}  // namespace

bool Pads::drives(int pin) {
  uint32_t pad = value(offset_of(("GPIO" + std::to_string(pin)).c_str()));
  return !(pad & kPadOd) && !(c_.kind == Kind::rp2350 && (pad & kPadIso));
}

void Pads::write_reg(uint32_t offset, uint32_t v, Op op) {
  store(offset, v, op);
  c_.m.update_pins(c_);
}

uint32_t IoBank::funcsel(int pin) {
  return value(offset_of(("GPIO" + std::to_string(pin) + "_CTRL").c_str())) & 0x1f;
}

void IoBank::write_reg(uint32_t offset, uint32_t v, Op op) {
  store(offset, v, op);
  c_.m.update_pins(c_);
}

void Sio::reset() {
  Block::reset();
  out = oe = 0;
  locks_ = 0;
}

uint32_t Sio::read_reg(uint32_t offset) {
  const std::string name = svd_reg(svd(), offset)->name;
  if (name == "GPIO_OUT") return out;
  if (name == "GPIO_OE") return oe;
  // The pins read back what drives them; nothing outside drives this board's SIO pins.
  if (name == "GPIO_IN") return out & oe;
  if (name == "SPINLOCK_ST") return locks_;
  if (name.compare(0, 8, "SPINLOCK") == 0) {
    int n = std::stoi(name.substr(8));
    if (locks_ >> n & 1) return 0;
    locks_ |= 1u << n;
    return 1u << n;
  }
  return value(offset);
}

void Sio::write_reg(uint32_t offset, uint32_t v, Op) {
  const std::string name = svd_reg(svd(), offset)->name;
  if (name.compare(0, 8, "GPIO_OUT") == 0 || name.compare(0, 7, "GPIO_OE") == 0) {
    uint32_t &r = name.compare(0, 8, "GPIO_OUT") == 0 ? out : oe;
    const std::string tail = name.substr(name.compare(0, 8, "GPIO_OUT") == 0 ? 8 : 7);
    if (tail.empty())
      r = v;
    else if (tail == "_SET")
      r |= v;
    else if (tail == "_CLR")
      r &= ~v;
    else if (tail == "_XOR")
      r ^= v;
    else
      c_.fault("SIO." + name + " is not modelled");
    c_.m.update_pins(c_);
    return;
  }
  if (name.compare(0, 8, "SPINLOCK") == 0 && name != "SPINLOCK_ST") {
    locks_ &= ~(1u << std::stoi(name.substr(8)));
    return;
  }
  c_.fault("SIO." + name + " is not modelled");
}

void Models::update_pins(Core &c) {
  if (!sio || !io || !pads) return;
  if (sent_pins.empty()) sent_pins.assign(kPins, -1);
  bool io_up = !resets->held(io->reset_bit());
  bool pads_up = !resets->held(pads->reset_bit());
  for (int pin = 0; pin < kPins; pin++) {
    // A block in reset has its reset values: every pin's function is none and drives nothing.
    if (!io_up || io->funcsel(pin) != kFuncSio) continue;
    bool drives = pads_up && pads->drives(pin);
    bool oe = drives && (sio->oe >> pin & 1);
    bool level = sio->out >> pin & 1;
    int state = oe * 2 + level;
    if (sent_pins[pin] == state) continue;
    sent_pins[pin] = state;
    c.activity();
    c.wiring.chip_gpio(c.now_ns(), pin, oe, level);
  }
}

}  // namespace chip
