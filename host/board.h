// The simulated board behind the host platform backend: the clock, the GPIO lines, the SPI bus, the
// host link and the reboot. Tests and tools reach the one board object through sim::board().
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "../src/board_defines.h"

namespace sim {

class Board;

// The host's end of the USB serial port.
class HostLink {
 public:
  virtual ~HostLink() = default;
  // True while the host has the port open; bytes written otherwise are dropped.
  virtual bool is_open(Board &b) = 0;
  // Every opening (true) and closing of the port since the last call, in order, for a link that
  // can tell them however briefly the port stayed open or closed; empty otherwise, and then
  // is_open is all there is to know.
  virtual std::vector<bool> line_changes(Board &) { return {}; }
  // Bytes that have arrived by now.
  virtual int available(Board &b) = 0;
  // The next byte, waiting at most timeout_us on the board's clock; -1 when none came.
  virtual int read(Board &b, uint64_t timeout_us) = 0;
  // Puts n bytes, at most room(b), into the port's transmit buffer.
  virtual void write(Board &b, const uint8_t *buf, size_t n) = 0;
  // Bytes the transmit buffer can take now; it fills while the host does not read.
  virtual size_t room(Board &) { return SIZE_MAX; }
  // True while bytes written earlier still wait for the host to take them.
  virtual bool backlog(Board &) { return false; }
  // The port's speed as the host last set it (a serial port's baud rate); 0 when the link has none.
  virtual uint32_t baud(Board &) { return 0; }
  // The board's timer went back from back_us to zero (a reboot): times kept on it move with it.
  virtual void clock_restarted(uint64_t /*back_us*/) {}
};

// What stands on the SPI bus and the front-end lines: the address decoder, multiplexer, amplifier,
// ADC and DACs.
class Peripheral {
 public:
  virtual ~Peripheral() = default;
  // The pins whose level the device decodes. gpio_put passes a put on only when it changes one of
  // them, when a line changed since without a put (Board::lines_moved), or when the device is new
  // to the board; the other lines the device reads when it needs them.
  uint32_t watched_pins = 0xFFFFFFFFu;
  // False while a change of the bus format concerns the device not at all, as far as the lines
  // it was last told of show: spi_set_format then skips spi_format_changed on a calm board.
  bool hears_format = true;
  // Must do nothing when called again with no line changed: it may hear of any put. It may
  // change watched_pins and hears_format.
  virtual void gpio_changed(Board &b, int pin, bool level) = 0;
  // The same for a put on a calm board, which changed watched pin `pin` and nothing else the device
  // has not heard of: no line changed direction since the last call into it. A device may take a
  // shorter path for the changes it sees most, or call gpio_changed.
  virtual void calm_edge(Board &b, int pin, bool level) = 0;
  // One transfer of n bytes; rx is null for a write. cpol and cpha are the bus format in force.
  virtual void spi_transfer(Board &b, const uint8_t *tx, uint8_t *rx, size_t n) = 0;
  virtual void spi_format_changed(Board &b) = 0;
};

enum class Ev { GpioInit, GpioDir, GpioLevel, GpioFunc, SpiInit, SpiFormat, SpiWrite, SpiRead };

struct Event {
  uint64_t t_us;
  Ev kind;
  int pin;    // GPIO number; for SPI events the device address on the address lines
  int value;  // level, direction or function; for SpiFormat cpol*2+cpha
  std::vector<uint8_t> bytes;
};

std::string to_string(const Event &e);

// Thrown out of the firmware when the watchdog reboot takes effect.
struct Reboot {};
// Thrown out of the firmware when a test cuts the power.
struct PowerCut {};

// What a calm board's front end never equals: its calm state ended.
extern const char kStirred;

// The observers of every line change and bus transfer. It also holds the board's calm state
// (Board::calm), which a change of observers ends.
class Observers {
 public:
  using Fn = std::function<void(Board &, const Event &)>;
  void push_back(Fn f) {
    list_.push_back(std::move(f));
    calm_for = &kStirred;
  }
  template <class It>
  void erase(It first, It last) {
    list_.erase(first, last);
    calm_for = &kStirred;
  }
  void clear() {
    list_.clear();
    calm_for = &kStirred;
  }
  bool empty() const { return list_.empty(); }
  size_t size() const { return list_.size(); }
  std::vector<Fn>::iterator begin() { return list_.begin(); }
  std::vector<Fn>::iterator end() { return list_.end(); }
  std::vector<Fn>::const_iterator begin() const { return list_.begin(); }
  std::vector<Fn>::const_iterator end() const { return list_.end(); }

  // The front end while the board is calm, else &kStirred.
  const void *calm_for = &kStirred;

 private:
  std::vector<Fn> list_;
};

// The clock hooks and the time the next one is due, which an advance checks first: the hooks run
// only when one is due or the clock went back.
class ClockHooks {
 public:
  using Hook = std::function<void(Board &)>;
  // A new hook runs at the next advance.
  void push_back(Hook h) {
    hooks_.push_back(std::move(h));
    quiet_for = 0;
  }
  template <class It>
  void erase(It first, It last) {
    hooks_.erase(first, last);
    quiet_for = 0;
  }
  void clear() {
    hooks_.clear();
    quiet_for = 0;
  }
  bool empty() const { return hooks_.empty(); }
  size_t size() const { return hooks_.size(); }
  std::vector<Hook>::iterator begin() { return hooks_.begin(); }
  std::vector<Hook>::iterator end() { return hooks_.end(); }

  // The clock when the hooks last ran, and how long after it none of them is due. An unsigned
  // difference: a clock set back reads as far past due.
  uint64_t ran_at = 0;
  uint64_t quiet_for = 0;

 private:
  std::vector<Hook> hooks_;
};

class Board {
 public:
  // --- clock ---
  // The 64-bit microsecond timer.
  uint64_t now_us = 0;
  // Moves the clock on; the firmware's waits and read time-outs come here. Inline and cheap while
  // no hook is due: a loop pass waits a hundred times.
  void advance(uint64_t us) {
    now_us += us;
    if (now_us - on_advance.ran_at >= on_advance.quiet_for) run_clock_hooks();
  }
  void run_clock_hooks();
  // Called after an advance (a real-time pacer, a furnace model): every advance, unless the hook
  // says while it runs how long it can do without (next_hook_in).
  ClockHooks on_advance;
  // For a clock hook while it runs: it has nothing to do for another us microseconds of the clock,
  // unless the clock is set back. A hook that does not say so runs after every advance.
  void next_hook_in(uint64_t us) { hook_quiet_ = us; }
  // The timer restarts at zero when the chip reboots; the time it had counted before is kept
  // here, so that a dump of the whole session keeps one time line.
  uint64_t epoch_us = 0;
  void restart_clock();

  // --- GPIO ---
  static const int PINS = 30;
  bool level[PINS] = {};
  bool output[PINS] = {};
  int function[PINS] = {};  // -1 untouched, else the gpio_function given
  // Set when a line's direction or level changed other than by gpio_put (gpio_init, gpio_set_dir,
  // a power-up): the next put then tells the front end, whatever pin it drives.
  bool lines_moved = true;
  // The front end the last put was passed to: one attached since hears the next put.
  const Peripheral *told = nullptr;
  // Its watched_pins as of the last call into it: a calm board passes on only changes of these.
  uint32_t watch = 0;
  // Nothing records, no line moved behind the front end's back and no front end is new: a put
  // then matters only when it changes a watched pin (gpio_put's inline fast path).
  // Kept in observers.calm_for (which a change of observers clears), so that the fast paths
  // look at one word. settle() works it out again after every call that took the general path;
  // stir() ends it. Switching trace_on on while the board runs needs a stir() as well.
  bool calm() const { return observers.calm_for == front_end; }
  void stir() {
    lines_moved = true;
    observers.calm_for = &kStirred;
  }
  void settle() {
    bool c = !trace_on && !lines_moved && told == front_end && observers.empty();
    observers.calm_for = c ? static_cast<const void *>(front_end) : &kStirred;
  }

  // --- SPI ---
  bool spi_enabled = false;
  uint32_t spi_baud = 0;
  int spi_cpol = 0;
  int spi_cpha = 0;
  int spi_bits = 8;
  bool spi_msb_first = true;
  // How long len bytes take on the bus: 8 clocks each, rounded up to whole microseconds.
  uint64_t bus_us(size_t len) const {
    uint32_t baud = spi_baud ? spi_baud : 1000000;
    return (len * 8 * 1000000ull + baud - 1) / baud;
  }
  // The device number on the three address lines.
  int address() const { return dev_address(level[PIN_DEV0], level[PIN_DEV1], level[PIN_DEV2]); }

  // --- devices and the host ---
  Peripheral *front_end = nullptr;
  HostLink *link = nullptr;

  // --- watchdog ---
  bool reboot_pending = false;
  uint64_t reboot_at = 0;
  int reboots = 0;

  // --- flash ---
  // The directory that holds the flash files; "/calibr.dat" is flash_dir + "/calibr.dat".
  std::string flash_dir;

  // --- spin locks ---
  uint32_t locks_claimed = 0;

  // --- trace ---
  bool trace_on = false;
  std::vector<Event> trace;
  Observers observers;
  // Called on every line change and bus transfer, so the untraced case stays inline.
  bool recording() const { return trace_on || !observers.empty(); }
  void record(Ev kind, int pin, int value, const uint8_t *bytes = nullptr, size_t n = 0) {
    if (recording()) record_event(kind, pin, value, bytes, n);
  }
  void record_event(Ev kind, int pin, int value, const uint8_t *bytes, size_t n);
  // The events of one kind (and one pin, when pin >= 0), as text lines for a failing test.
  std::vector<Event> slice(Ev kind, int pin = -1) const;

  // Back to the power-up state: lines, bus, locks, trace. The clock, the link, the devices and
  // observers are kept: a reboot does not stop time or unplug the host.
  void power_on_reset();

 private:
  uint64_t hook_quiet_ = 0;
};

// Inline: the firmware's pin and bus calls reach the board millions of times a simulated hour.
// A plain global rather than a function's static: no guard to test, and the busiest calls stay free
// of the code that would construct it. It is constructed before every other global (board.cpp),
// so a constructor elsewhere may still use it.
extern Board the_board;
inline Board &board() { return the_board; }

// Sets every firmware variable back to its start value, as a reset of the board does.
void reset_firmware_state();
// Power-up: board and firmware state reset, then setup().
void boot();
// One pass of loop(); a watchdog reboot during the pass restarts the firmware from setup().
// Returns false when the pass ended in a reboot.
bool run_pass();

}  // namespace sim
