// The in-process emulator behind zeb-sim: board time in, the chip's lines, bus and port out.
#include "unicorn_engine.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "chip/text.h"

namespace zebsim {

using chip::hex;

bool UnicornEngine::start(sim::Board &b, const EmuConfig &c, std::string &err) {
  begin(b, c);
  chip::Config cc;
  cc.flash_dir = c.flash_dir;
  cc.skip_waits = c.skip_waits;
  const char *cut = getenv("ZEB_EMU_FLASH_CUT");
  if (cut && *cut && !chip::parse_cut(cut, cc.cut_op, cc.cut_fraction)) {
    err = std::string("ZEB_EMU_FLASH_CUT: '") + cut + "' is not N:F (operation, fraction 0 to 1)";
    return false;
  }
  if (getenv("ZEB_EMU_PROFILE") && *getenv("ZEB_EMU_PROFILE")) {
    auto list = [](const char *env, const std::vector<std::string> &fallback) {
      const char *v = getenv(env);
      if (!v || !*v) return fallback;
      std::vector<std::string> out;
      std::string item;
      for (const char *p = v;; p++) {
        if (*p == ',' || !*p) {
          if (!item.empty()) out.push_back(item);
          item.clear();
          if (!*p) break;
        } else if (*p != ' ') {
          item += *p;
        }
      }
      return out;
    };
    cc.profile_functions = list("ZEB_EMU_PROFILE_FUNCS", chip::Profiler::kDefaultFunctions);
    cc.profile_waits = list("ZEB_EMU_PROFILE_WAITS", chip::Profiler::kDefaultWaits);
  }
  const char *fault_at = getenv("ZEB_EMU_FAULT_AT");
  if (fault_at && *fault_at) cc.fault_at_s = atof(fault_at);
  // A board of its own: two emulated boards with two IDs get two USB serial numbers.
  const char *id = getenv("ZEB_EMU_CHIP_ID");
  if (id && *id) {
    char *end;
    errno = 0;
    unsigned long long v = strtoull(id, &end, 16);
    if (errno || *end || strlen(id) > 16 || !isxdigit((unsigned char)id[0])) {
      err = std::string("ZEB_EMU_CHIP_ID: '") + id + "' is not 1 to 16 hexadecimal digits";
      return false;
    }
    cc.chip_id = v;
  }
  // As a debugger starts a loaded ELF: at its entry, without the boot ROM.
  const char *start = getenv("ZEB_EMU_START");
  if (start && *start) {
    if (strcmp(start, "entry") != 0) {
      err = std::string("ZEB_EMU_START: '") + start + "' is not 'entry'";
      return false;
    }
    cc.start_at_entry = true;
  }
  base_ns_ = (double)b.now_us * 1000.0;
  chip_ = chip::Machine::open(c.image, *this, cc, err);
  if (!chip_) return false;
  started_ = true;
  // The first slice is empty and brings the power-up.
  if (!run(0)) {
    err = stopped_;
    return false;
  }
  return true;
}

void UnicornEngine::check_stopped() {
  if (!chip_->stopped().empty()) {
    cut_ = chip_->power_cut();
    bootsel_ = chip_->bootsel();
    fail(cut_ || bootsel_ ? chip_->stopped() : "emulated chip stopped: " + chip_->stopped());
  }
}

bool UnicornEngine::run(uint64_t us) {
  if (!running() || !chip_) return false;
  sim::Board &b = *b_;
  // Taken first: on a virtual clock the wait for them may span the host opening the port, whose
  // line state must reach the chip before the bytes do, as it does on a board.
  std::string bytes = host_bytes();
  // The speed before the line state: a program sets it before it closes the port.
  uint32_t baud = b.link ? b.link->baud(b) : 0;
  if (baud && baud != baud_) {
    baud_ = baud;
    chip_->set_baud(baud);
  }
  for (bool open : line_changes()) chip_->set_dtr(open);
  if (!bytes.empty())
    chip_->host_write(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
  chip_->run_until((double)(b.now_us + us) * 1000.0 - base_ns_);
  follow(base_ns_ + chip_->now_ns());
  host_pending_ = (uint32_t)chip_->host_pending();
  lines_pending_ = (uint32_t)chip_->host_line_pending();
  set_configured(chip_->usb_configured());
  check_stopped();
  return running();
}

void UnicornEngine::stop() { started_ = false; }

std::string UnicornEngine::summary() const {
  if (!chip_) return "";
  std::string profile = chip_->profile_report();
  if (!profile.empty()) return profile;
  chip::Stats s = chip_->stats();
  return std::string(chip_->kind() == chip::Kind::rp2040 ? "rp2040" : "rp2350") + ": " +
         chip::stack_text(s) + "; " + std::to_string(s.instructions) + " instructions, " +
         std::to_string(s.register_accesses) + " register accesses, " +
         std::to_string(s.timer_reads) + " timer reads; " + std::to_string(s.reboots) +
         " watchdog reboots, scratch " + hex(s.scratch[0]) + " " + hex(s.scratch[1]);
}

void UnicornEngine::chip_boot(double t_ns, bool watchdog) {
  follow(base_ns_ + t_ns);
  booted(watchdog);
  if (watchdog) {
    configured_ = false;
    host_pending_ = 0;
  }
}

void UnicornEngine::chip_gpio(double t_ns, int pin, bool oe, bool level) {
  follow(base_ns_ + t_ns);
  gpio(pin, oe, level);
}

void UnicornEngine::chip_spi_format(double t_ns, bool enabled, int cpol, int cpha, int bits,
                                    uint32_t baud) {
  follow(base_ns_ + t_ns);
  spi_format(enabled, cpol, cpha, bits, baud);
}

uint8_t UnicornEngine::chip_spi_byte(double t_ns, uint8_t tx) {
  follow(base_ns_ + t_ns);
  return spi_byte(tx);
}

void UnicornEngine::chip_usb_out(double t_ns, const uint8_t *p, size_t n) {
  follow(base_ns_ + t_ns);
  usb_out(p, n);
}

}  // namespace zebsim
