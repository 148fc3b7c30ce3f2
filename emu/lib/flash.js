// The ROM's flash functions on the emulated flash array, with NOR rules (erase sets bytes to
// 0xFF, program can only clear bits), the calibration region kept in a file, and power cuts
// part-way through an operation for tests.
'use strict';

const fs = require('fs');
const path = require('path');

const SECTOR = 4096;
const PAGE = 256;
// The flash store's region: the 8 KiB below the last sector of a 2 MiB flash (the last sector
// is left to the boot ROM).
const REGION_START = 0x1fd000;
const REGION_END = 0x1ff000;
// Typical times of the flash chip's operations, charged to the emulated clock.
const ERASE_NS_PER_SECTOR = 45e6;
const PROGRAM_NS_PER_PAGE = 0.7e6;

class FlashError extends Error {}

class FlashRom {
  // chipFlash: the chip's flash array (offset 0 = XIP 0x10000000). file: DIR/flash.bin or null.
  // cut: { op, fraction } or null: the power goes at operation number op (1-based, erases and
  // programs counted), after that fraction of its bytes.
  constructor(file, cut) {
    this.file = file;
    this.cut = cut;
    this.ops = 0;
    this.region = new Uint8Array(REGION_END - REGION_START).fill(0xff);
    if (file && fs.existsSync(file)) {
      // Opened without following a link: the flash directory is the user's, and a link there must
      // not make another file the store.
      const fd = fs.openSync(file, fs.constants.O_RDONLY | fs.constants.O_NOFOLLOW);
      const st = fs.fstatSync(fd);
      if (!st.isFile()) {
        fs.closeSync(fd);
        throw new Error(`${file}: not a regular file`);
      }
      const data = Buffer.alloc(Math.min(st.size, this.region.length + 1));
      const n = fs.readSync(fd, data, 0, data.length, 0);
      fs.closeSync(fd);
      if (n === this.region.length) this.region.set(data.subarray(0, n));
      else process.stderr.write(`zeb-emu: ${file}: not ${this.region.length} bytes, taken as erased\n`);
    }
    this.xip = true;
    this.onCut = null; // called after a cut operation has been saved
    this.chargeNs = null; // called with the time an operation takes
  }

  // Puts the kept region into a (new) chip's flash.
  install(chipFlash) {
    this.flash = chipFlash;
    chipFlash.set(this.region, REGION_START);
    this.xip = true;
  }

  save() {
    if (!this.file) return;
    this.region.set(this.flash.subarray(REGION_START, REGION_END));
    const tmp = `${this.file}.tmp`;
    // A leftover temporary, or a link planted under its name, goes first (the link itself, not
    // what it points to); the new one is created afresh, never through a link.
    fs.rmSync(tmp, { force: true });
    fs.writeFileSync(tmp, this.region, { flag: 'wx' });
    fs.renameSync(tmp, this.file);
  }

  // How many bytes of an operation of n bytes happen before the power goes; n when no cut.
  cutBytes(n) {
    this.ops++;
    if (!this.cut || this.cut.op !== this.ops) return n;
    return Math.floor(n * this.cut.fraction);
  }

  finish(done, n) {
    this.save();
    if (done < n && this.onCut) this.onCut(this.ops);
  }

  check(addr, count, unit, what) {
    if (this.xip) throw new FlashError(`${what} called with XIP still on (no flash_exit_xip)`);
    if (addr % unit || count % unit) {
      throw new FlashError(`${what}(0x${addr.toString(16)}, ${count}): not in whole ${unit}-byte units`);
    }
    if (addr + count > this.flash.length) throw new FlashError(`${what}: past the end of the flash`);
    // The image runs from flash; an operation on it would destroy the running code.
    if (addr < REGION_START) {
      process.stderr.write(`zeb-emu: ${what} at 0x${addr.toString(16)}, outside the store's region\n`);
    }
  }

  erase(addr, count) {
    this.check(addr, count, SECTOR, 'flash_range_erase');
    const done = this.cutBytes(count);
    this.flash.fill(0xff, addr, addr + done);
    if (this.chargeNs) this.chargeNs((count / SECTOR) * ERASE_NS_PER_SECTOR);
    this.finish(done, count);
  }

  // data: a function giving the source byte i.
  program(addr, count, data) {
    this.check(addr, count, PAGE, 'flash_range_program');
    const done = this.cutBytes(count);
    for (let i = 0; i < done; i++) this.flash[addr + i] &= data(i);
    if (this.chargeNs) this.chargeNs((count / PAGE) * PROGRAM_NS_PER_PAGE);
    this.finish(done, count);
  }
}

// "N:F" from the environment: cut at operation N after fraction F (0 to 1) of its bytes.
function parseCut(text) {
  if (!text) return null;
  const m = /^(\d+):([0-9.]+)$/.exec(text);
  if (!m || +m[1] < 1 || !(+m[2] >= 0 && +m[2] <= 1)) throw new Error(`bad flash cut '${text}'`);
  return { op: +m[1], fraction: +m[2] };
}

function flashFile(dir) {
  return dir ? path.join(dir, 'flash.bin') : null;
}

module.exports = { FlashRom, FlashError, parseCut, flashFile, REGION_START, REGION_END };
