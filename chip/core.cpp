// The Unicorn engine under the chip: memory map, hooks, the run loop, the clock and the faults.
#include "core.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "rom.h"
#include "text.h"

namespace chip {

namespace {

constexpr uint32_t kSramSizeRp2040 = 0x42000;  // 264 KiB
constexpr uint32_t kSramSizeRp2350 = 0x82000;  // 520 KiB
constexpr uint32_t kPaint = 0xcdcdcdcd;        // what SRAM holds before the firmware writes it
constexpr uint32_t kAliasWindow = 0x1000;
// A timer read at the same place within this many instructions of the last one, with nothing the
// board or host sees in between, is a busy wait: the clock jumps ahead by a sixteenth of the
// time waited so far (so a wait overshoots its end by at most about a sixteenth), between 1 µs
// and 1 ms a jump.
constexpr uint64_t kSpinWindow = 4000;
constexpr double kSpinMinJumpNs = 1e3, kSpinMaxJumpNs = 1e6;
constexpr double kSpinShare = 16;
// While the host has bytes the device has not taken, a loop reading the timer is most likely
// taking them (a line read byte by byte): the clock moves on by this much at most per read, so
// that the firmware's read time-outs see the packets come as quickly as on the chip.
constexpr double kSpinPendingMaxJumpNs = 1e4;
// The same register read with the same value for this long, with no timer read and nothing else
// happening, is a wait that no model will end.
constexpr double kStuckNs = 1e9;
// The host's turn comes whenever the firmware polls the controller, and at least this often.
constexpr double kUsbPollNs = 100e3;

const char *exception_name(uint32_t n) {
  // QEMU's exception numbers for Arm, as Unicorn reports them.
  switch (n) {
    case 1:
      return "an undefined instruction";
    case 2:
      return "a supervisor call";
    case 3:
      return "a prefetch abort";
    case 4:
      return "a data abort";
    case 7:
      return "a breakpoint (BKPT)";
    case 8:
      return "an exception return";
    case 17:
      return "a coprocessor access with the coprocessor closed (CPACR)";
    case 18:
      return "an invalid state (an interworking branch to Arm code)";
    case 19:
      return "a stack overflow past the stack limit (MSPLIM)";
    case 22:
      return "an unaligned access";
    default:
      return nullptr;
  }
}

}  // namespace

Core::Core(BootImage image, Wiring &w, const Config &c)
    : kind(image.kind),
      wiring(w),
      config(c),
      usb(*this, image.kind == Kind::rp2350),
      store(c.flash_dir.empty() ? "" : c.flash_dir + "/flash.bin", c.cut_op, c.cut_fraction),
      flash(std::move(image.flash)),
      stack_floor_(image.stack_floor),
      wait_function_(image.wait_function),
      vector_table(image.vector_table),
      entry(image.entry) {
  rom_ = build_rom(kind);
  sram_.assign(kind == Kind::rp2040 ? kSramSizeRp2040 : kSramSizeRp2350, 0);
  cycle_ns_ = 1e9 / 6.5e6;
  m.build(*this, usb);
  if (c.fault_at_s >= 0) fault_at_ns_ = c.fault_at_s * 1e9;
  if (!c.profile_functions.empty() || !c.profile_waits.empty())
    profiler_.reset(new Profiler(image.functions, c.profile_functions, c.profile_waits));
  map_memory();
}

Core::~Core() {
  if (uc_) uc_close(uc_);
}

bool Core::load_store(std::string &err) { return store.load(flash, err); }

void Core::map_memory() {
  uc_mode mode = (uc_mode)(UC_MODE_THUMB | UC_MODE_MCLASS);
  if (uc_open(UC_ARCH_ARM, mode, &uc_) != UC_ERR_OK) {
    fault("emulator: the Unicorn engine did not open");
    uc_ = nullptr;
    return;
  }
  uc_ctl_set_cpu_model(uc_, kind == Kind::rp2040 ? UC_CPU_ARM_CORTEX_M0 : UC_CPU_ARM_CORTEX_M33);
  uc_mem_map_ptr(uc_, kRomBase, kRomSize, UC_PROT_READ | UC_PROT_EXEC, rom_.data());
  uc_mem_map_ptr(uc_, kXipBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash.data());
  uc_mem_map_ptr(uc_, kSramBase, sram_.size(), UC_PROT_ALL, sram_.data());
  for (Block *b : m.all) map_block(*b);
  if (kind == Kind::rp2350) {
    // CHIPID0 to CHIPID3 in rows 0 to 3, one 16-bit row per half-word, bits 15:0 first.
    otp_.assign(kOtpDataSize, 0);
    for (int i = 0; i < 8; i++) otp_[i] = (uint8_t)(config.chip_id >> (8 * i));
    uc_mem_map_ptr(uc_, kOtpDataBase, otp_.size(), UC_PROT_READ, otp_.data());
  }
  uc_mmio_map(uc_, kDpramBase, kDpramSize, dpram_read, this, dpram_write, this);
  uc_hook h;
  uc_hook_add(uc_, &h, UC_HOOK_BLOCK, (void *)on_block, this, 1, 0);
  uc_hook_add(uc_, &h, UC_HOOK_CODE, (void *)on_rom_call, this, kRomStubs,
              kRomStubs + kRomStubCount * 4 - 1);
  uc_hook_add(uc_, &h, UC_HOOK_MEM_INVALID, (void *)on_bad_access, this, 1, 0);
  uc_hook_add(uc_, &h, UC_HOOK_INTR, (void *)on_interrupt, this, 1, 0);
  if (profiler_) uc_hook_add(uc_, &h, UC_HOOK_BLOCK, (void *)on_profile, this, 1, 0);
  if (wait_function_ && config.skip_waits)
    uc_hook_add(uc_, &h, UC_HOOK_CODE, (void *)on_wait, this, wait_function_, wait_function_);
}

void Core::map_block(Block &b) {
  uint32_t size = (b.size() + 0xfff) & ~0xfffu;
  if (b.aliases()) {
    if (size > kAliasWindow) {
      fault(std::string("emulator: ") + b.svd().name + " is too large for the alias windows");
      return;
    }
    size = 4 * kAliasWindow;
  }
  uc_mmio_map(uc_, b.base(), size, mmio_read, &b, mmio_write, &b);
}

// --- time ---

void Core::fold() {
  fold_ns_ = now_ns();
  fold_icount_ = icount_;
}

void Core::add_ns(double ns) {
  if (ns <= 0) return;
  fold();
  fold_ns_ += ns;
  recompute_stop();
}

void Core::set_clk_sys(double hz) {
  fold();
  cycle_ns_ = 1e9 / hz;
  recompute_stop();
}

void Core::wake_at(double t_ns) {
  if (wake_ns_ <= now_ns() || t_ns < wake_ns_) wake_ns_ = t_ns;
  recompute_stop();
}

void Core::recompute_stop() {
  double now = now_ns();
  double until = target_ns_;
  if (wake_ns_ > now && wake_ns_ < until) until = wake_ns_;
  double cycles = (until - now) / cycle_ns_;
  stop_icount_ = cycles <= 0 ? icount_ : icount_ + (uint64_t)ceil(cycles);
}

void Core::timer_read() {
  timer_reads_++;
  if (!config.skip_waits) return;
  // Inside a timed wait whose end is known, the clock goes straight to it (or to the end of the
  // slice): the firmware sees the time it waits for at its next look, as it would on the chip.
  if (wait_until_ns_ >= 0) {
    double now = now_ns();
    if (now >= wait_until_ns_) {
      wait_until_ns_ = -1;
    } else {
      add_ns(std::min(wait_until_ns_, target_ns_) - now);
      return;
    }
  }
  uint32_t at = pc();
  Spin &s = spins_[at];
  bool spinning = s.icount && icount_ - s.icount <= kSpinWindow && s.activity == activity_;
  s.icount = icount_ ? icount_ : 1;
  s.activity = activity_;
  if (!spinning) {
    spin_start_ns_ = -1;
    return;
  }
  double now = now_ns();
  if (spin_start_ns_ < 0) spin_start_ns_ = now;
  double most = usb.host_pending() > 0 ? kSpinPendingMaxJumpNs : kSpinMaxJumpNs;
  double jump = std::min(most, std::max(kSpinMinJumpNs, (now - spin_start_ns_) / kSpinShare));
  jump = std::min(jump, std::max(0.0, target_ns_ - now));
  add_ns(jump);
}

void Core::note_read(uint32_t addr, uint32_t v) {
  if (addr != stuck_.addr || v != stuck_.value || activity_ != stuck_.activity ||
      timer_reads_ != stuck_.timer_reads) {
    stuck_ = {addr, v, activity_, timer_reads_, now_ns()};
    return;
  }
  if (now_ns() - stuck_.since_ns > kStuckNs)
    fault("a wait that never ends: " + hex(addr) + " has read " + hex(v) +
          " for a second with nothing else happening");
}

// --- faults ---

// The start of the block the core is in: the engine keeps its PC exact only where a block ends.
uint32_t Core::pc() const { return block_; }

uint32_t Core::reg(int r) const {
  uint32_t v = 0;
  uc_reg_read(uc_, r, &v);
  return v;
}

void Core::set_reg(int r, uint32_t v) { uc_reg_write(uc_, r, &v); }

void Core::fault(const std::string &why) {
  if (!stopped_.empty()) return;
  stopped_ = why + " (in the code block at " + hex(pc()) + ")";
  if (uc_) uc_emu_stop(uc_);
}

void Core::power_cut(int op) {
  if (!stopped_.empty()) return;
  cut_ = true;
  stopped_ = "power cut during flash operation " + std::to_string(op);
  if (uc_) uc_emu_stop(uc_);
}

void Core::enter_bootsel(const std::string &how) {
  if (!stopped_.empty()) return;
  bootsel_ = true;
  stopped_ = "the image rebooted the chip into the boot ROM's USB boot mode (BOOTSEL), through " +
             how;
  if (uc_) uc_emu_stop(uc_);
}

void Core::watchdog_reboot_now() {
  reboot_pending_ = true;
  if (uc_) uc_emu_stop(uc_);
}

void Core::usb_data(const uint8_t *p, size_t n) {
  activity();
  wiring.chip_usb_out(now_ns(), p, n);
}

void Core::usb_fault(const std::string &why) { fault("USB: " + why); }

// --- memory ---

bool Core::read_mem(uint32_t addr, void *p, size_t n) {
  return uc_mem_read(uc_, addr, p, n) == UC_ERR_OK;
}

bool Core::write_mem(uint32_t addr, const void *p, size_t n) {
  return uc_mem_write(uc_, addr, p, n) == UC_ERR_OK;
}

void Core::set_xip(bool on) {
  if (on == xip_) return;
  xip_ = on;
  // While the flash is in command mode the core can neither run from it nor read it.
  uc_mem_protect(uc_, kXipBase, kFlashSize, on ? UC_PROT_READ | UC_PROT_EXEC : UC_PROT_NONE);
}

void Core::paint_stack() {
  for (size_t i = 0; i + 4 <= sram_.size(); i += 4) memcpy(&sram_[i], &kPaint, 4);
}

// The span the stack may use: word-aligned inside SRAM, from the image's initial stack pointer
// down to the limit it declares, or to the start of SRAM.
void Core::stack_span(Stats &s) const {
  const uint32_t sram_end = kSramBase + (uint32_t)sram_.size();
  if (initial_sp <= kSramBase || initial_sp > sram_end) return;
  s.stack_top = initial_sp & ~3u;
  s.stack_declared = stack_floor_ >= kSramBase && stack_floor_ < s.stack_top;
  s.stack_floor = s.stack_declared ? (stack_floor_ + 3) & ~3u : kSramBase;
  if (s.stack_floor > s.stack_top) s.stack_floor = s.stack_top;
  s.stack_size = s.stack_top - s.stack_floor;
}

// The lowest word of the span that no longer holds the pattern painted at power-up.
uint32_t Core::stack_used(const Stats &s) const {
  for (uint32_t a = s.stack_floor; a < s.stack_top; a += 4) {
    uint32_t w;
    memcpy(&w, &sram_[a - kSramBase], 4);
    if (w != kPaint) return s.stack_top - a;
  }
  return 0;
}

Stats Core::stats() const {
  Stats s;
  s.instructions = total_icount_ + icount_;
  s.register_accesses = accesses_;
  s.reboots = reboots_;
  Block &wd = *m.watchdog;
  const char *const scratch[4] = {"SCRATCH0", "SCRATCH1", "SCRATCH2", "SCRATCH3"};
  for (int i = 0; i < 4; i++) s.scratch[i] = wd.peek(wd.offset_of(scratch[i]));
  s.timer_reads = timer_reads_;
  stack_span(s);
  s.stack_used = stack_used(s);
  return s;
}

std::string stack_text(const Stats &s) {
  if (!s.stack_top) return "no stack measured (the initial stack pointer is not in SRAM)";
  std::string used = "deepest stack use " + std::to_string(s.stack_used);
  if (s.stack_declared)
    return used + " of " + std::to_string(s.stack_size) + " bytes (from the initial SP " +
           hex(s.stack_top) + " down to __stack_limit " + hex(s.stack_floor) + ")";
  return used + " bytes below the initial SP " + hex(s.stack_top) +
         " (the image declares no __stack_limit: measured down to the lowest SRAM word it "
         "wrote, so its data and any code it copied to SRAM count too)";
}

std::string Core::profile_report() const {
  if (!profiler_) return "";
  Stats s = stats();
  char clk[64];
  snprintf(clk, sizeof clk, "board time %.3f s, clk_sys %.0f Hz", now_ns() / 1e9, clk_sys_hz());
  return profiler_->report(
      {std::string("zeb-sim profile (") + (kind == Kind::rp2040 ? "rp2040" : "rp2350") +
           ", Unicorn engine): cycles per call, counted as instructions; \"own\" leaves out the "
           "cycles spent in the waits called from it",
       clk,
       std::to_string(s.instructions) + " instructions, " + std::to_string(s.register_accesses) +
           " register accesses, " + std::to_string(s.timer_reads) + " timer reads",
       stack_text(s),
       std::to_string(s.reboots) + " watchdog reboots; SCRATCH0 " + hex(s.scratch[0]) +
           ", SCRATCH1 " + hex(s.scratch[1])});
}

// --- power-up and the run ---

void Core::power_up(bool watchdog) {
  reboot_pending_ = false;
  if (watchdog) {
    // The reboot spares the watchdog's scratch registers and reason, and the oscillators that
    // PSM.WDSEL leaves out (the firmware leaves out both).
    bool keep_xosc = !(m.psm->peek(m.psm->offset_of("WDSEL")) & psm_xosc_bit());
    for (Block *b : m.all)
      if (b != m.watchdog.get() && !(keep_xosc && b == m.xosc.get())) b->reset();
    m.watchdog->reboot_reset();
    total_icount_ += icount_;
    reboots_++;
  } else {
    paint_stack();
    for (Block *b : m.all) b->reset();
  }
  m.sent_pins.clear();
  if (profiler_) profiler_->restart();
  set_xip(true);
  icount_ = fold_icount_ = 0;
  m.clocks->sources_changed();
  spins_.clear();
  spin_start_ns_ = -1;
  wait_until_ns_ = -1;
  last_usb_poll_ns_ = fold_ns_;
  if (!watchdog && config.start_at_entry)
    debugger_start(*this);
  else
    boot_rom(*this);
  wiring.chip_boot(now_ns(), watchdog);
  booted_ = true;
}

void Core::run_until(double t_ns) {
  if (!uc_) return;
  if (!booted_) power_up(false);
  target_ns_ = t_ns;
  while (stopped_.empty()) {
    if (reboot_pending_) power_up(true);
    if (m.watchdog->due()) {
      power_up(true);
      continue;
    }
    double now = now_ns();
    if (now - last_usb_poll_ns_ >= kUsbPollNs) {
      last_usb_poll_ns_ = now;
      usb.poll((uint64_t)now);
    }
    if (now >= target_ns_) break;
    if (fault_at_ns_ >= 0 && now >= fault_at_ns_) take_hardfault();
    if (fault_at_ns_ >= 0) wake_at(fault_at_ns_);
    recompute_stop();
    uint32_t from = resume_ ? resume_ : reg(UC_ARM_REG_PC);
    resume_ = 0;
    uc_err e = uc_emu_start(uc_, from | 1, 0xfffffffe, 0, 0);
    if (!resume_ && stopped_.empty() && !reboot_pending_) resume_ = reg(UC_ARM_REG_PC);
    if (e == UC_ERR_INSN_INVALID && stopped_.empty())
      fault("an instruction the engine cannot run (undefined, or not in its model of the core)");
    else if (e != UC_ERR_OK && stopped_.empty())
      fault(std::string("emulator: ") + uc_strerror(e));
  }
}

// The core's exception entry for a HardFault (Armv6-M and Armv8-M, exception entry): the
// caller-saved registers, the return address and xPSR stacked on the main stack, EXC_RETURN in LR,
// IPSR 3, and the handler from the vector table at VTOR.
void Core::take_hardfault() {
  fault_at_ns_ = -1;
  uint32_t pc = resume_ ? resume_ : reg(UC_ARM_REG_PC);
  uint32_t sp = (reg(UC_ARM_REG_SP) - 32) & ~7u;
  const int stacked[8] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                          UC_ARM_REG_R12, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_XPSR};
  uint32_t frame[8];
  for (int i = 0; i < 8; i++) frame[i] = reg(stacked[i]);
  frame[6] = pc;
  if (!write_mem(sp, frame, sizeof frame)) {
    fault("a HardFault taken with the stack pointer outside SRAM");
    return;
  }
  uint32_t vtor = m.ppb->peek(m.ppb->offset_of("VTOR")), handler = 0;
  read_mem(vtor + 12, &handler, 4);
  set_reg(UC_ARM_REG_SP, sp);
  set_reg(UC_ARM_REG_LR, 0xfffffff9);
  set_reg(UC_ARM_REG_IPSR, 3);
  resume_ = handler & ~1u;
}

// --- hooks ---

void Core::on_block(uc_engine *uc, uint64_t addr, uint32_t size, void *self) {
  Core &c = *static_cast<Core *>(self);
  c.icount_ += size / 2;
  c.block_ = (uint32_t)addr;
  // Stopped here, the block has not run yet; the engine's PC may still name an earlier block
  // when blocks are chained, so the run resumes from this one.
  if (c.icount_ >= c.stop_icount_) {
    c.resume_ = (uint32_t)addr;
    uc_emu_stop(uc);
  }
}

void Core::on_profile(uc_engine *, uint64_t addr, uint32_t size, void *self) {
  Core &c = *static_cast<Core *>(self);
  // The block's own instructions were counted as it started: the call began before them.
  c.profiler_->before((uint32_t)addr, c.reg(UC_ARM_REG_SP), c.reg(UC_ARM_REG_LR),
                      c.total_icount_ + c.icount_ - size / 2);
}

void Core::on_wait(uc_engine *, uint64_t, uint32_t, void *self) {
  Core &c = *static_cast<Core *>(self);
  uint64_t until = (uint64_t)c.reg(UC_ARM_REG_R1) << 32 | c.reg(UC_ARM_REG_R0);
  c.wait_until_ns_ = c.m.timer->ns_at(until);
}

void Core::on_rom_call(uc_engine *, uint64_t addr, uint32_t, void *self) {
  rom_call(*static_cast<Core *>(self), (uint32_t)addr);
}

bool Core::on_bad_access(uc_engine *, uc_mem_type type, uint64_t addr, int size, int64_t value,
                         void *self) {
  Core &c = *static_cast<Core *>(self);
  std::string what;
  switch (type) {
    case UC_MEM_READ_UNMAPPED:
      what = std::to_string(size) + "-byte read of " + hex(addr) + ", which no model claims";
      break;
    case UC_MEM_WRITE_UNMAPPED:
      what = std::to_string(size) + "-byte write of " + hex((uint64_t)value & 0xffffffff) + " to " +
             hex(addr) + ", which no model claims";
      break;
    case UC_MEM_FETCH_UNMAPPED:
      what = "instruction fetch from " + hex(addr) + ", where there is no memory";
      break;
    case UC_MEM_WRITE_PROT:
      what = "write to " + hex(addr) +
             (addr >= kXipBase && addr < kXipBase + kFlashSize
                  ? ", in flash, which the core cannot write"
                  : ", which is read-only");
      break;
    case UC_MEM_READ_PROT:
    case UC_MEM_FETCH_PROT:
      what = std::string(type == UC_MEM_READ_PROT ? "read of " : "instruction fetch from ") +
             hex(addr) + (c.xip_ ? "" : ", in flash while XIP is off");
      break;
    default:
      what = "bad access to " + hex(addr);
  }
  c.fault(what);
  return false;
}

void Core::on_interrupt(uc_engine *, uint32_t intno, void *self) {
  Core &c = *static_cast<Core *>(self);
  const char *name = exception_name(intno);
  c.fault(std::string("the core took ") +
          (name ? name : ("exception " + std::to_string(intno)).c_str()) +
          ", which this firmware never expects");
}

uint64_t Core::mmio_read(uc_engine *, uint64_t offset, unsigned size, void *user) {
  Block &b = *static_cast<Block *>(user);
  Core &c = b.core();
  uint32_t reg = b.aliases() ? (uint32_t)offset % kAliasWindow : (uint32_t)offset;
  if (size != 4 || (offset & 3)) {
    c.fault(std::to_string(size) + "-byte read of " + hex(b.base() + offset) + " in " +
            b.svd().name + ": registers take whole aligned words here");
    return 0;
  }
  if (b.aliases() && offset >= kAliasWindow) {
    c.fault("read of " + hex(b.base() + offset) + " through an atomic alias of " + b.svd().name);
    return 0;
  }
  c.accesses_++;
  uint32_t v = b.bus_read(reg);
  c.note_read(b.base() + reg, v);
  return v;
}

void Core::mmio_write(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *user) {
  Block &b = *static_cast<Block *>(user);
  Core &c = b.core();
  if (size != 4 || (offset & 3)) {
    c.fault(std::to_string(size) + "-byte write to " + hex(b.base() + offset) + " in " +
            b.svd().name + ": registers take whole aligned words here");
    return;
  }
  c.accesses_++;
  Op op = b.aliases() ? (Op)(offset / kAliasWindow) : Op::Write;
  uint32_t reg = b.aliases() ? (uint32_t)offset % kAliasWindow : (uint32_t)offset;
  b.bus_write(reg, (uint32_t)value, op);
}

uint64_t Core::dpram_read(uc_engine *, uint64_t offset, unsigned size, void *self) {
  Core &c = *static_cast<Core *>(self);
  if (c.m.resets->held(c.m.usb->reset_bit())) {
    c.fault("read of the USB DPRAM while the controller is held in reset");
    return 0;
  }
  return c.usb.dpram_read((uint32_t)offset, size);
}

void Core::dpram_write(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *self) {
  Core &c = *static_cast<Core *>(self);
  if (c.m.resets->held(c.m.usb->reset_bit())) {
    c.fault("write to the USB DPRAM while the controller is held in reset");
    return;
  }
  c.usb.dpram_write((uint32_t)offset, (uint32_t)value, size);
}

}  // namespace chip

// Unicorn 2.0.1 allocates a bitmap of translated code per page that it never frees: builds with
// LeakSanitizer are told that this leak is the engine's, not ours.
extern "C" const char *__lsan_default_suppressions() { return "leak:libunicorn.so\n"; }
