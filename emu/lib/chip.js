// One emulated RP2040 running the board image: the ROM stand-in, the image started at its own
// vector table, the hooks that carry GPIO, SPI0 and USB CDC to the board model, the watchdog
// reboot, and the skipping of busy waits on the timer.
'use strict';

const {
  RP2040,
  USBCDC,
  Simulator,
  BasePeripheral,
  createSetupPacket,
  DataDirection,
  SetupType,
  SetupRecipient,
} = require('rp2040js');
// The package exports its simulation clock only as the Simulator's clock.
const SimulationClock = new Simulator().clock.constructor;
const { Rom } = require('./rom');
const { FlashError } = require('./flash');

const XIP_BASE = 0x10000000;
const XIP_END = 0x14000000;
// RP2040 boot: after boot2 the ROM path enters the image through the vector table that follows
// the 256-byte boot2 block.
const IMAGE_VECTORS = XIP_BASE + 0x100;
// APB peripheral blocks (RP2040 datasheet 2.2, address map).
const IO_QSPI_BLOCK = 0x40018;
const TIMER_BLOCK = 0x40054;
const WATCHDOG_BLOCK = 0x40058;
// TIMER registers the core reads the time from (datasheet 4.6.5).
// Only the low words count for the skipping of busy waits: a 64-bit read takes the high word twice
// around the low one, and a jump at each of the three reads would overshoot a wait by far more
// than the share below.
const TIMER_LOW_REGS = new Set([0x0c, 0x28]); // TIMELR, TIMERAWL
// SSP registers (datasheet 4.4.4): SSPCR0, SSPCR1, SSPCPSR.
const SSP_FORMAT_REGS = new Set([0x00, 0x04, 0x10]);
// SSPCR0's clock polarity and phase bits (datasheet 4.4.4), read here rather than through the
// package's spiMode, which gives mode 2 for CPOL 1 CPHA 1 and mode 3 for CPOL 1 CPHA 0.
const SSPCR0_SPO = 1 << 6;
const SSPCR0_SPH = 1 << 7;
const FUNCSEL_SIO = 5;
// USB CDC class request (USB CDC PSTN subclass): SET_CONTROL_LINE_STATE, DTR and RTS bits; the
// communication interface class in its interface descriptor.
const CDC_SET_CONTROL_LINE_STATE = 0x22;
const LINE_DTR_RTS = 3;
const CDC_COMM_CLASS = 2;
const USB_DESC_INTERFACE = 4;
const LINE_STATE_DELAY_NS = 1e6;
// Openings and closings kept while the device has not yet been sent them.
const MAX_LINE_CHANGES = 16;

// IO_QSPI as plain registers that keep what is written: the package leaves the block out and warns
// at every access, and the image drives the flash chip select through it to read the flash part's
// unique ID.
class KeptRegisters extends BasePeripheral {
  constructor(rp, name) {
    super(rp, name);
    this.regs = new Map();
  }
  readUint32(offset) {
    return this.regs.get(offset) || 0;
  }
  writeUint32(offset, value) {
    this.regs.set(offset, value >>> 0);
  }
}

// A timer read at the same place within this many instructions of the last one, with nothing
// the board sees in between, is a busy wait: the clock then jumps ahead, by a sixteenth of the
// time waited so far (so a wait overshoots its end by at most about a sixteenth), between 1 us
// and 1 ms a jump.
const SPIN_WINDOW_INSTR = 4000;
const SPIN_MIN_JUMP_NS = 1e3;
const SPIN_MAX_JUMP_NS = 1e6;
const SPIN_JUMP_SHARE = 16;
// While the host has bytes the device has not taken, a loop reading the timer is most likely
// taking them (a line read byte by byte): the clock moves on by this much at most per read, so
// that the firmware's read time-outs see the packets come as quickly as on the chip.
const SPIN_PENDING_MAX_JUMP_NS = 1e4;

class Chip {
  // flashImage: the image's flash contents; store: the FlashRom; io: the board side (see
  // zeb_emu.js); opts: { skipWaits, profiler } (profiler: a Profiler from profile.js, or null).
  constructor(flashImage, store, io, opts) {
    this.io = io;
    this.store = store;
    this.opts = opts;
    this.baseNs = 0; // board time at which the present chip was powered up
    this.dtr = true;
    this.hostQueue = [];
    this.activity = 0; // bumped by every event the board sees
    this.instructions = 0;
    this.spinSeen = new Map(); // PC of a timer read -> [instruction count, activity]
    this.spinStartNs = -1;
    this.skipNs = 0;
    this.extraNs = 0;
    this.dead = null;
    this.rom = new Rom(this.romFunctions(), { CR: 'zeb-emu ROM stand-in' });
    // zeb-sim words the message, escaping the code's two bytes, as for its other engine.
    this.rom.onMissing = (want) => this.io.romMissing(this.nowNs(), want);
    store.chargeNs = (ns) => (this.extraNs += ns);
    this.powerUp(flashImage, 0);
  }

  nowNs() {
    return this.baseNs + this.clock.nanos;
  }

  romFunctions() {
    const s = this.store;
    const r = (core, i) => core.registers[i] >>> 0;
    const rp = () => this.rp;
    return {
      IF: () => {},
      EX: () => (s.xip = false),
      RE: (core) => s.erase(r(core, 0), r(core, 1)),
      RP: (core) => {
        const src = r(core, 1);
        if (src >= XIP_BASE && src < XIP_END) {
          throw new FlashError('flash_range_program from a source in flash (XIP is off)');
        }
        s.program(r(core, 0), r(core, 2), (i) => rp().readUint8(src + i));
      },
      FC: () => {},
      CX: () => (s.xip = true),
      MC: (core) => {
        const [d, src, n] = [r(core, 0), r(core, 1), r(core, 2)];
        for (let i = 0; i < n; i++) rp().writeUint8(d + i, rp().readUint8(src + i));
      },
      MS: (core) => {
        const [d, v, n] = [r(core, 0), r(core, 1) & 0xff, r(core, 2)];
        for (let i = 0; i < n; i++) rp().writeUint8(d + i, v);
      },
      C4: (core) => {
        const [d, src, n] = [r(core, 0), r(core, 1), r(core, 2)];
        for (let i = 0; i < n; i += 4) rp().writeUint32(d + i, rp().readUint32(src + i));
      },
      S4: (core) => {
        const [d, v, n] = [r(core, 0), r(core, 1) & 0xff, r(core, 2)];
        for (let i = 0; i < n; i += 4) rp().writeUint32(d + i, v * 0x01010101);
      },
      P3: (core) => {
        let v = r(core, 0);
        let c = 0;
        for (; v; v >>>= 1) c += v & 1;
        core.registers[0] = c;
      },
      L3: (core) => (core.registers[0] = Math.clz32(r(core, 0))),
      T3: (core) => {
        const v = r(core, 0);
        core.registers[0] = v ? 31 - Math.clz32(v & -v) : 32;
      },
      R3: (core) => {
        let v = r(core, 0);
        let o = 0;
        for (let i = 0; i < 32; i++, v >>>= 1) o = (o << 1) | (v & 1);
        core.registers[0] = o >>> 0;
      },
      UB: () => this.die('the image asked for the USB boot mode (reset_to_usb_boot)'),
    };
  }

  // A fresh chip with the given flash, its clock starting at board time baseNs.
  powerUp(flash, baseNs) {
    this.baseNs = baseNs;
    this.clock = new SimulationClock();
    const rp = new RP2040(this.clock);
    this.rp = rp;
    rp.logger = makeLogger();
    rp.peripherals[IO_QSPI_BLOCK] = new KeptRegisters(rp, 'IO_QSPI');
    rp.bootrom.set(this.rom.words);
    rp.flash.set(flash.subarray(0, rp.flash.length));
    this.store.install(rp.flash);
    const core = rp.core;
    core.VTOR = IMAGE_VECTORS;
    core.SP = rp.readUint32(IMAGE_VECTORS);
    core.PC = rp.readUint32(IMAGE_VECTORS + 4) & ~1;
    this.cycleNs = 1e9 / rp.clkSys;
    rp.addClockListener((hz) => (this.cycleNs = 1e9 / hz));
    rp.onBreak = (k) => {
      if (!this.rom.trap(k, core)) this.die(`breakpoint #${k} at 0x${((core.PC - 2) >>> 0).toString(16)}`);
    };
    this.rebootPending = false;
    // The reset stops the watchdog, as on the chip. The package's watchdog alarm would otherwise
    // schedule itself again at a zero delay when the counter stands at 0, and the clock's tick
    // would never return.
    const watchdog = rp.peripherals[WATCHDOG_BLOCK];
    watchdog.onWatchdogTrigger = () => {
      this.rebootPending = true;
      watchdog.alarm.enable = false;
      watchdog.timer.enable = false;
    };
    this.hookGpio();
    this.hookSpi(rp.spi[0]);
    this.hookTimer(rp.peripherals[TIMER_BLOCK]);
    this.hookUsb();
    this.spinSeen.clear();
    this.spinStartNs = -1;
    if (this.opts.profiler) this.opts.profiler.restart();
  }

  reboot() {
    const flash = this.rp.flash;
    this.powerUp(flash, this.nowNs());
    this.io.boot(1);
  }

  die(why) {
    if (!this.dead) this.dead = why;
  }

  hookGpio() {
    this.sentGpio = new Array(30).fill(-1);
    this.rp.gpio.forEach((pin, i) => pin.addListener(() => this.gpioChanged(pin, i)));
  }

  gpioChanged(pin, i) {
    if (pin.functionSelect !== FUNCSEL_SIO) return;
    const oe = pin.outputEnable ? 1 : 0;
    const level = pin.outputValue ? 1 : 0;
    const state = oe * 2 + level;
    if (this.sentGpio[i] === state) return;
    this.sentGpio[i] = state;
    this.activity++;
    this.io.gpio(this.nowNs(), i, oe, level);
  }

  hookSpi(spi) {
    this.spi = spi;
    this.sentFormat = '';
    const write = spi.writeUint32.bind(spi);
    spi.writeUint32 = (offset, value) => {
      write(offset, value);
      if (SSP_FORMAT_REGS.has(offset)) this.spiFormat();
    };
    spi.onTransmit = (tx) => {
      this.activity++;
      const rx = this.io.spiByte(this.nowNs(), tx);
      // A frame of 8 bits takes 8 clocks of the bus.
      const hz = spi.clockFrequency;
      if (hz > 0) this.extraNs += (8 * 1e9) / hz;
      spi.completeTransmit(rx);
    };
  }

  spiFormat() {
    const s = this.spi;
    const cpol = s.control0 & SSPCR0_SPO ? 1 : 0;
    const cpha = s.control0 & SSPCR0_SPH ? 1 : 0;
    const f = [s.enabled ? 1 : 0, cpol, cpha, s.dataBits, Math.round(s.clockFrequency)];
    const key = f.join(',');
    if (key === this.sentFormat) return;
    this.sentFormat = key;
    this.activity++;
    this.io.spiFormat(this.nowNs(), ...f);
  }

  hookTimer(timer) {
    const read = timer.readUint32.bind(timer);
    timer.readUint32 = (offset) => {
      if (this.opts.skipWaits && TIMER_LOW_REGS.has(offset)) this.timerRead();
      return read(offset);
    };
  }

  timerRead() {
    const pc = this.rp.core.PC;
    const last = this.spinSeen.get(pc);
    const spinning =
      last && this.instructions - last[0] <= SPIN_WINDOW_INSTR && last[1] === this.activity;
    this.spinSeen.set(pc, [this.instructions, this.activity]);
    if (!spinning) {
      this.spinStartNs = -1;
      return;
    }
    const now = this.nowNs();
    if (this.spinStartNs < 0) this.spinStartNs = now;
    const jump = (now - this.spinStartNs) / SPIN_JUMP_SHARE;
    const most = this.hostPending() > 0 ? SPIN_PENDING_MAX_JUMP_NS : SPIN_MAX_JUMP_NS;
    this.skipNs = Math.min(most, Math.max(SPIN_MIN_JUMP_NS, jump));
  }

  hookUsb() {
    const usb = this.rp.usbCtrl;
    this.cdc = new USBCDC(usb);
    this.connected = false;
    // A new device (at power-up, or after a watchdog reboot) is told only where the port is now.
    this.lineChanges = [];
    this.lineBusy = false;
    this.cdc.onDeviceConnected = () => {
      this.connected = true;
      this.lineChanges = [this.dtr];
      this.nextLineState();
    };
    this.cdc.onSerialData = (buf) => {
      this.activity++;
      this.io.usbOut(this.nowNs(), buf);
    };
    // rp2040js takes any write of SIE_STATUS.BUS_RESET as the device's answer to a bus reset,
    // and its helper then starts enumerating; a device that clears stale status bits when it
    // starts (as it may on the chip) would so be enumerated twice, the second time half-way. Only
    // a bus reset that was actually signalled counts.
    const SIE_STATUS = 0x50;
    const SIE_BUS_RESET = 1 << 19;
    let signalled = false;
    const write = usb.writeUint32.bind(usb);
    usb.writeUint32 = (offset, value) => {
      if (offset === SIE_STATUS) signalled = (usb.sieStatus & SIE_BUS_RESET) !== 0;
      write(offset, value);
      signalled = false;
    };
    const reset = usb.onResetReceived;
    usb.onResetReceived = () => {
      if (signalled) reset();
    };
    const read = usb.onEndpointRead;
    usb.onEndpointRead = (ep, size) => {
      this.topUp();
      read(ep, size);
    };
  }

  // What a host does when it opens (DTR and RTS on) or closes the port: each change in its turn,
  // however soon the next follows, as Linux's cdc-acm sends one request per open and close.
  setDtr(on) {
    if (on === this.dtr) return;
    this.dtr = on;
    if (!this.connected) return;
    // Changes alternate: dropping the last one kept leaves the port where the host left it.
    if (this.lineChanges.length >= MAX_LINE_CHANGES) this.lineChanges.pop();
    else this.lineChanges.push(on);
    this.nextLineState();
  }

  // Openings and closings the device has still to be sent, the one under way included.
  linesPending() {
    return this.lineChanges.length + (this.lineBusy ? 1 : 0);
  }

  // SET_CONTROL_LINE_STATE for the next change, as a host sends it: a class request to the
  // communication interface (the helper's own request goes to the device as a whole, which a
  // device keeping to the CDC rules refuses). Sent a little after the last request, and the next
  // one no sooner than as long after it.
  nextLineState() {
    if (this.lineBusy || !this.lineChanges.length) return;
    this.lineBusy = true;
    const value = this.lineChanges.shift() ? LINE_DTR_RTS : 0;
    const packet = createSetupPacket({
      dataDirection: DataDirection.HostToDevice,
      type: SetupType.Class,
      recipient: SetupRecipient.Interface,
      bRequest: CDC_SET_CONTROL_LINE_STATE,
      wValue: value,
      wIndex: commInterface(this.cdc.descriptors),
      wLength: 0,
    });
    const send = this.clock.createAlarm(() => {
      this.rp.usbCtrl.sendSetupPacket(packet);
      const after = this.clock.createAlarm(() => {
        this.lineBusy = false;
        this.nextLineState();
      });
      after.schedule(LINE_STATE_DELAY_NS);
    });
    send.schedule(LINE_STATE_DELAY_NS);
  }

  hostBytes(bytes) {
    for (const b of bytes) this.hostQueue.push(b);
    this.activity++;
    this.topUp();
  }

  topUp() {
    const q = this.hostQueue;
    let n = 0;
    while (n < q.length && !this.cdc.txFIFO.full) this.cdc.sendSerialByte(q[n++]);
    if (n) q.splice(0, n);
  }

  // Host bytes not yet taken by the device.
  hostPending() {
    return this.hostQueue.length + this.cdc.txFIFO.itemCount;
  }

  // Runs until the board clock reaches targetNs, the chip dies, or the power is cut.
  runUntil(targetNs) {
    this.topUp();
    const prof = this.opts.profiler;
    while (!this.dead) {
      if (this.rebootPending) this.reboot();
      const rp = this.rp;
      const core = rp.core;
      const clock = this.clock;
      const left = targetNs - this.baseNs - clock.nanos;
      if (left <= 0) return;
      if (core.waiting) {
        const next = clock.nanosToNextAlarm;
        clock.tick(next > 0 && next < left ? next : left);
        continue;
      }
      if (!this.store.xip && core.PC >= XIP_BASE && core.PC < XIP_END) {
        this.die(`instruction fetch from flash at 0x${core.PC.toString(16)} while XIP is off`);
        return;
      }
      if (prof) prof.before(core);
      let cycles;
      try {
        cycles = core.executeInstruction();
      } catch (e) {
        this.die(`${e.message} (PC 0x${(core.PC >>> 0).toString(16)})`);
        return;
      }
      if (prof) prof.add(cycles);
      let ns = cycles * this.cycleNs;
      this.instructions++;
      if (this.extraNs) {
        ns += this.extraNs;
        this.extraNs = 0;
      }
      if (this.skipNs) {
        ns += Math.min(this.skipNs, Math.max(0, left - ns));
        this.skipNs = 0;
      }
      clock.tick(ns);
    }
  }
}

// The number of the first communication-class interface in a configuration descriptor set.
function commInterface(desc) {
  for (let i = 0; i + 1 < desc.length && desc[i] >= 2; i += desc[i]) {
    if (desc[i + 1] === USB_DESC_INTERFACE && desc[i + 5] === CDC_COMM_CLASS) return desc[i + 2];
  }
  return 0;
}

function makeLogger() {
  const level = { debug: 0, info: 1, warn: 2, error: 3 }[process.env.ZEB_EMU_LOG || 'warn'];
  const seen = new Set();
  const say = (lv, name) => (component, msg) => {
    if (lv < level) return;
    const line = `zeb-emu: ${name} ${component}: ${msg}`;
    if (seen.has(line) || seen.size > 200) return;
    seen.add(line);
    process.stderr.write(line + '\n');
  };
  return { debug: say(0, 'debug'), info: say(1, 'info'), warn: say(2, 'warning'), error: say(3, 'error') };
}

module.exports = { Chip };
