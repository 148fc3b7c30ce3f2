// The framed protocol between zeb-sim (the master) and this emulator process, on two pipes.
// To zeb-sim: type (1 byte), payload length (u32), board time in ns (f64), payload.
// From zeb-sim: type (1 byte), payload length (u32), payload. All little-endian.
'use strict';

const fs = require('fs');

const OUT_HEADER = 13;
const IN_HEADER = 5;
const FLUSH_AT = 1 << 16;

const T = (c) => c.charCodeAt(0);
// To zeb-sim.
const MSG_BOOT = T('b'); // u8 reason: 0 power-up, 1 watchdog reboot
const MSG_GPIO = T('g'); // u8 pin, u8 output enable, u8 level
const MSG_SPI_FORMAT = T('f'); // u8 enabled, u8 cpol, u8 cpha, u8 bits, u32 baud
const MSG_SPI_BYTE = T('s'); // u8 sent; zeb-sim answers MSG_SPI_REPLY
const MSG_USB_OUT = T('u'); // the bytes the device sent to the host
// u32 host bytes not yet taken by the device, u8 USB configured, u8 openings and closings of the
// port not yet sent to the device
const MSG_YIELD = T('y');
const MSG_CUT = T('c'); // u32 the flash operation during which the power went
const MSG_FATAL = T('e'); // text
const MSG_ROM_MISSING = T('m'); // u16 a code the image looked up that the ROM lacks
// From zeb-sim.
const CMD_GO = T('g'); // f64 board time in ns to run to
const CMD_HOST = T('h'); // bytes from the host
const CMD_DTR = T('d'); // u8 the host has the port open
const CMD_SPI_REPLY = T('r'); // u8 the byte that came back
const CMD_QUIT = T('q');

class Link {
  constructor(inFd, outFd) {
    this.inFd = inFd;
    this.outFd = outFd;
    this.out = Buffer.alloc(FLUSH_AT * 2);
    this.used = 0;
    this.head = Buffer.alloc(IN_HEADER);
  }

  put(type, tNs, payload) {
    const need = OUT_HEADER + payload.length;
    if (this.used + need > this.out.length) {
      this.flush();
      if (need > this.out.length) this.out = Buffer.alloc(need);
    }
    const o = this.out;
    o[this.used] = type;
    o.writeUInt32LE(payload.length, this.used + 1);
    o.writeDoubleLE(tNs, this.used + 5);
    o.set(payload, this.used + OUT_HEADER);
    this.used += need;
    if (this.used >= FLUSH_AT) this.flush();
  }

  flush() {
    let off = 0;
    while (off < this.used) off += fs.writeSync(this.outFd, this.out, off, this.used - off);
    this.used = 0;
  }

  readExact(buf) {
    let off = 0;
    while (off < buf.length) {
      let n;
      try {
        n = fs.readSync(this.inFd, buf, off, buf.length - off, null);
      } catch (e) {
        if (e.code === 'EAGAIN') continue;
        throw e;
      }
      if (n === 0) process.exit(0); // zeb-sim has gone
      off += n;
    }
  }

  read() {
    this.readExact(this.head);
    const type = this.head[0];
    const body = Buffer.alloc(this.head.readUInt32LE(1));
    this.readExact(body);
    return [type, body];
  }

  // --- the board side of the chip (called by Chip) ---
  boot(tNs, reason) {
    this.put(MSG_BOOT, tNs, Buffer.from([reason]));
  }
  gpio(tNs, pin, oe, level) {
    this.put(MSG_GPIO, tNs, Buffer.from([pin, oe, level]));
  }
  spiFormat(tNs, enabled, cpol, cpha, bits, baud) {
    const p = Buffer.alloc(8);
    p.set([enabled, cpol, cpha, bits]);
    p.writeUInt32LE(baud >>> 0, 4);
    this.put(MSG_SPI_FORMAT, tNs, p);
  }
  spiByte(tNs, tx) {
    this.put(MSG_SPI_BYTE, tNs, Buffer.from([tx & 0xff]));
    this.flush();
    const [type, body] = this.read();
    if (type !== CMD_SPI_REPLY || body.length !== 1) throw new Error('zeb-sim did not answer a SPI byte');
    return body[0];
  }
  usbOut(tNs, bytes) {
    this.put(MSG_USB_OUT, tNs, Buffer.from(bytes));
  }
  cut(tNs, op) {
    const p = Buffer.alloc(4);
    p.writeUInt32LE(op);
    this.put(MSG_CUT, tNs, p);
    this.flush();
  }
  romMissing(tNs, code) {
    const p = Buffer.alloc(2);
    p.writeUInt16LE(code & 0xffff);
    this.put(MSG_ROM_MISSING, tNs, p);
  }
  fatal(tNs, text) {
    this.put(MSG_FATAL, tNs, Buffer.from(text));
    this.flush();
  }

  // Answers zeb-sim's commands until it quits or the chip stops for good; the exit status.
  serve(chip) {
    for (;;) {
      const [type, body] = this.read();
      if (type === CMD_GO) {
        chip.runUntil(body.readDoubleLE(0));
        if (chip.dead) {
          if (!chip.dead.startsWith('power cut')) this.fatal(chip.nowNs(), chip.dead);
          this.flush();
          return chip.dead.startsWith('power cut') ? 0 : 1;
        }
        const p = Buffer.alloc(6);
        p.writeUInt32LE(chip.hostPending());
        p[4] = chip.connected ? 1 : 0;
        p[5] = Math.min(255, chip.linesPending());
        this.put(MSG_YIELD, chip.nowNs(), p);
        this.flush();
      } else if (type === CMD_HOST) {
        chip.hostBytes(body);
      } else if (type === CMD_DTR) {
        chip.setDtr(body[0] !== 0);
      } else if (type === CMD_QUIT) {
        this.flush();
        return 0;
      } else {
        this.fatal(chip.nowNs(), `unknown command ${type}`);
        return 1;
      }
    }
  }
}

module.exports = { Link };
