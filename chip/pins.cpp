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

void Pads::reset() {
  Block::reset();
  update();
}

void Pads::update() {
  drives_ = 0;
  uint32_t gpio0 = offset_of("GPIO0");
  for (int pin = 0; pin < kPins; pin++) {
    uint32_t pad = value(gpio0 + 4 * pin);
    if (!(pad & kPadOd) && !(kind_ == Kind::rp2350 && (pad & kPadIso))) drives_ |= 1ull << pin;
  }
}

void Pads::write_reg(uint32_t offset, uint32_t v, Op op) {
  store(offset, v, op);
  update();
  c_.m.update_pins(c_);
}

void IoBank::reset() {
  Block::reset();
  update();
}

void IoBank::update() {
  uint32_t ctrl0 = offset_of("GPIO0_CTRL");
  for (int pin = 0; pin < kPins; pin++) func_[pin] = value(ctrl0 + 8 * pin) & 0x1f;
}

void IoBank::write_reg(uint32_t offset, uint32_t v, Op op) {
  store(offset, v, op);
  update();
  c_.m.update_pins(c_);
}

Sio::Sio(Core &c) : Block(c, "SIO", -1) {
  const std::pair<const char *, Reg> named[] = {
      {"GPIO_OUT", kOut},        {"GPIO_OUT_SET", kOutSet}, {"GPIO_OUT_CLR", kOutClr},
      {"GPIO_OUT_XOR", kOutXor}, {"GPIO_OE", kOe},          {"GPIO_OE_SET", kOeSet},
      {"GPIO_OE_CLR", kOeClr},   {"GPIO_OE_XOR", kOeXor},   {"GPIO_IN", kIn},
      {"SPINLOCK_ST", kLockSt}};
  lock0_ = offset_of("SPINLOCK0");
  kinds_.assign(lock0_ / 4 + 32, kNone);
  for (const auto &n : named) kinds_[offset_of(n.first) / 4] = n.second;
  for (int i = 0; i < 32; i++) kinds_[lock0_ / 4 + i] = kLock;
}

void Sio::reset() {
  Block::reset();
  out = oe = 0;
  locks_ = 0;
}

uint32_t Sio::read_reg(uint32_t offset) {
  switch (kind(offset)) {
    case kOut:
      return out;
    case kOe:
      return oe;
    case kIn:
      // The pins read back what drives them; nothing outside drives this board's SIO pins.
      return out & oe;
    case kLockSt:
      return locks_;
    case kLock: {
      uint32_t bit = 1u << ((offset - lock0_) / 4);
      if (locks_ & bit) return 0;
      locks_ |= bit;
      return bit;
    }
    default:
      return value(offset);
  }
}

void Sio::write_reg(uint32_t offset, uint32_t v, Op) {
  switch (kind(offset)) {
    case kOut:
      out = v;
      break;
    case kOutSet:
      out |= v;
      break;
    case kOutClr:
      out &= ~v;
      break;
    case kOutXor:
      out ^= v;
      break;
    case kOe:
      oe = v;
      break;
    case kOeSet:
      oe |= v;
      break;
    case kOeClr:
      oe &= ~v;
      break;
    case kOeXor:
      oe ^= v;
      break;
    case kLock:
      locks_ &= ~(1u << ((offset - lock0_) / 4));
      return;
    default:
      c_.fault(std::string("SIO.") + svd_reg(svd(), offset)->name + " is not modelled");
      return;
  }
  c_.m.update_pins(c_);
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
