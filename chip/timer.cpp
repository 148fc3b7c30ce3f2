// TIMER (RP2040 4.6, RP2350 12.8) and WATCHDOG (RP2040 4.7, RP2350 12.9): both count ticks of the
// tick generators, so neither counts before its tick runs.
#include <math.h>

#include "core.h"

namespace chip {

namespace {

constexpr uint32_t kWdEnable = 1u << 30, kWdTrigger = 1u << 31, kWdTimeMask = 0xffffff;
constexpr uint32_t kTickEnable = 1u << 9, kTickRunning = 1u << 10;
constexpr uint32_t kReasonTimer = 1u << 0, kReasonForce = 1u << 1;

}  // namespace

// --- TIMER ---

Timer::Timer(Core &c, const char *name, int reset_bit) : Block(c, name, reset_bit) {
  rawl_ = offset_of("TIMERAWL");
  rawh_ = offset_of("TIMERAWH");
  lr_ = offset_of("TIMELR");
  hr_ = offset_of("TIMEHR");
  lw_ = offset_of("TIMELW");
  hw_ = offset_of("TIMEHW");
}

void Timer::reset() {
  Block::reset();
  base_count_ = 0;
  base_ns_ = c_.now_ns();
  hz_ = kind_ == Kind::rp2040 ? c_.m.watchdog->tick_hz() : c_.m.ticks->timer_hz();
  latched_high_ = 0;
}

uint64_t Timer::count() const {
  double ticks = (c_.now_ns() - base_ns_) * hz_ / 1e9;
  return base_count_ + (ticks > 0 ? (uint64_t)floor(ticks + 1e-6) : 0);
}

double Timer::ns_at(uint64_t ticks) const {
  if (hz_ <= 0) return -1;
  uint64_t now = count();
  if (ticks <= now) return c_.now_ns();
  return base_ns_ + (double)(ticks - base_count_) * 1e9 / hz_;
}

void Timer::rebase() {
  if (!c_.m.timer) return;
  base_count_ = count();
  base_ns_ = c_.now_ns();
  hz_ = kind_ == Kind::rp2040 ? c_.m.watchdog->tick_hz() : c_.m.ticks->timer_hz();
}

uint32_t Timer::read_reg(uint32_t offset) {
  if (offset == rawl_ || offset == lr_) c_.timer_read();
  uint64_t t = count();
  if (offset == rawl_) return (uint32_t)t;
  if (offset == rawh_) return (uint32_t)(t >> 32);
  // The latched pair: reading the low word holds the high word for the next read.
  if (offset == lr_) {
    latched_high_ = (uint32_t)(t >> 32);
    return (uint32_t)t;
  }
  if (offset == hr_) return latched_high_;
  return value(offset);
}

void Timer::write_reg(uint32_t offset, uint32_t v, Op op) {
  if (offset == hw_ || offset == lw_) {
    c_.fault("TIMER: the firmware sets the time, which this model does not do");
    return;
  }
  store(offset, v, op);
}

// --- WATCHDOG ---

void Watchdog::reset() {
  Block::reset();
  due_ns_ = -1;
}

void Watchdog::reboot_reset() {
  uint32_t scratch[8];
  for (int i = 0; i < 8; i++)
    scratch[i] = value(offset_of(("SCRATCH" + std::to_string(i)).c_str()));
  bool forced = due_ns_ < 0;
  reset();
  for (int i = 0; i < 8; i++)
    set_value(offset_of(("SCRATCH" + std::to_string(i)).c_str()), scratch[i]);
  set_value(offset_of("REASON"), forced ? kReasonForce : kReasonTimer);
}

double Watchdog::tick_hz() const {
  if (kind_ == Kind::rp2350) return c_.m.ticks ? c_.m.ticks->watchdog_hz() : 0;
  uint32_t tick = const_cast<Watchdog &>(*this).value(offset_of("TICK"));
  uint32_t cycles = tick & 0x1ff;
  if (!(tick & kTickEnable) || !cycles || !c_.m.clocks) return 0;
  return c_.m.clocks->ref_hz() / cycles;
}

bool Watchdog::due() { return due_ns_ >= 0 && c_.now_ns() >= due_ns_; }

void Watchdog::arm() {
  due_ns_ = -1;
  if (!(value(offset_of("CTRL")) & kWdEnable)) return;
  double hz = tick_hz();
  if (hz <= 0) return;
  // RP2040-E1: the count goes down by two at each tick.
  double per_tick = kind_ == Kind::rp2040 ? 2 : 1;
  double load = value(offset_of("LOAD")) & kWdTimeMask;
  hz_ = hz;
  due_ns_ = c_.now_ns() + load / per_tick / hz * 1e9;
  c_.wake_at(due_ns_);
}

void Watchdog::rebase() {
  if (due_ns_ < 0) return;
  double hz = tick_hz();
  if (hz == hz_) return;
  double now = c_.now_ns();
  // A stopped tick holds the count where it is; it runs on once the tick does.
  double ticks_left = (due_ns_ - now) * hz_ / 1e9;
  hz_ = hz;
  due_ns_ = hz > 0 ? now + ticks_left / hz * 1e9 : -1;
  if (due_ns_ >= 0) c_.wake_at(due_ns_);
}

uint32_t Watchdog::read_reg(uint32_t offset) {
  uint32_t v = value(offset);
  if (offset == offset_of("CTRL")) {
    double left = 0;
    if (due_ns_ >= 0) {
      double per_tick = kind_ == Kind::rp2040 ? 2 : 1;
      left = (due_ns_ - c_.now_ns()) * tick_hz() * per_tick / 1e9;
    }
    v = (v & ~kWdTimeMask) | ((uint32_t)(left > 0 ? left : 0) & kWdTimeMask);
  }
  if (kind_ == Kind::rp2040 && offset == offset_of("TICK"))
    v = (v & ~kTickRunning) | (v & kTickEnable ? kTickRunning : 0);
  return v;
}

void Watchdog::write_reg(uint32_t offset, uint32_t v, Op op) {
  store(offset, v, op);
  if (offset == offset_of("CTRL") && (value(offset) & kWdTrigger)) {
    set_value(offset, value(offset) & ~kWdTrigger);
    due_ns_ = -1;
    c_.watchdog_reboot_now();
    return;
  }
  if (offset == offset_of("CTRL") || offset == offset_of("LOAD")) arm();
  if (kind_ == Kind::rp2040 && offset == offset_of("TICK")) {
    c_.m.timer->rebase();
    rebase();
  }
}

}  // namespace chip
