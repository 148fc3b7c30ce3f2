// A stand-in for the RP2040 boot ROM: the header words, the function and data tables reached
// through the ROM's lookup function, and stubs that trap into this glue (BKPT) to do the work.
'use strict';

// RP2040 datasheet, section 2.8 (bootrom): fixed header words at the bottom of the ROM.
const ROM_MAGIC = 0x10; // 'M', 'u', 0x01, then the ROM version byte
const ROM_VERSION = 3; // B2 silicon
const ROM_FUNC_TABLE_PTR = 0x14; // 16-bit pointer to the function table
const ROM_DATA_TABLE_PTR = 0x16; // 16-bit pointer to the data table
const ROM_LOOKUP_PTR = 0x18; // 16-bit pointer to the table lookup function

// Where this stand-in puts things (the real ROM's own layout is not needed).
const FUNC_TABLE = 0x100;
const DATA_TABLE = 0x180;
const STUBS = 0x200; // stub k is at STUBS + 4 k: BKPT #k; BX LR
const STRINGS = 0x600;
const INITIAL_SP = 0x20042000;

const THUMB_BKPT = 0xbe00;
const THUMB_BX_LR = 0x4770;
const THUMB_B_SELF = 0xe7fe;

// Two-character codes, first character in the low byte (datasheet 2.8.3).
function code(s) {
  return s.charCodeAt(0) | (s.charCodeAt(1) << 8);
}

class Rom {
  // handlers: { name: fn(core) } in stub order; stub 0 is the lookup function itself.
  constructor(functions, data) {
    this.words = new Uint32Array(4096);
    this.bytes = new Uint8Array(this.words.buffer);
    const b = this.bytes;
    const put16 = (a, v) => {
      b[a] = v & 0xff;
      b[a + 1] = (v >> 8) & 0xff;
    };
    const put32 = (a, v) => {
      put16(a, v & 0xffff);
      put16(a + 2, v >>> 16);
    };
    this.traps = [];
    const stub = (fn) => {
      const k = this.traps.length;
      this.traps.push(fn);
      const at = STUBS + 4 * k;
      put16(at, THUMB_BKPT | k);
      put16(at + 2, THUMB_BX_LR);
      return at | 1; // Thumb
    };
    // Vector table of a chip left in the ROM: any reset or fault parks the core in a trap.
    put32(0x00, INITIAL_SP);
    const park = stub(null);
    put32(0x04, park);
    put32(0x08, park);
    put32(0x0c, park);
    b[ROM_MAGIC] = 0x4d; // 'M'
    b[ROM_MAGIC + 1] = 0x75; // 'u'
    b[ROM_MAGIC + 2] = 0x01;
    b[ROM_MAGIC + 3] = ROM_VERSION;
    put16(ROM_FUNC_TABLE_PTR, FUNC_TABLE);
    put16(ROM_DATA_TABLE_PTR, DATA_TABLE);
    put16(ROM_LOOKUP_PTR, stub((core) => this.lookup(core)));
    let at = FUNC_TABLE;
    for (const [name, fn] of Object.entries(functions)) {
      put16(at, code(name));
      put16(at + 2, stub(fn));
      at += 4;
    }
    put32(at, 0);
    let s = STRINGS;
    at = DATA_TABLE;
    for (const [name, text] of Object.entries(data)) {
      put16(at, code(name));
      put16(at + 2, s);
      at += 4;
      for (let i = 0; i < text.length; i++) b[s++] = text.charCodeAt(i);
      b[s++] = 0;
    }
    put32(at, 0);
    put16(s + (s & 1), THUMB_B_SELF);
    this.unknownCodes = new Set();
    // Told of each code the image looks up that this ROM lacks, once: fn(code).
    this.onMissing = null;
  }

  // The lookup function: r0 = table, r1 = code; r0 = the entry's pointer or 0 when absent.
  lookup(core) {
    const table = core.registers[0] >>> 0;
    const want = core.registers[1] & 0xffff;
    const b = this.bytes;
    for (let at = table; at + 3 < b.length; at += 4) {
      const c = b[at] | (b[at + 1] << 8);
      if (c === 0) break;
      if (c === want) {
        core.registers[0] = b[at + 2] | (b[at + 3] << 8);
        return;
      }
    }
    if (!this.unknownCodes.has(want)) {
      this.unknownCodes.add(want);
      if (this.onMissing) this.onMissing(want);
    }
    core.registers[0] = 0;
  }

  // Called on BKPT #k; false when k is no stub of this ROM (a breakpoint in the image).
  trap(k, core) {
    const pc = (core.PC - 2) >>> 0;
    if (pc !== STUBS + 4 * k || !this.traps[k]) return false;
    this.traps[k](core);
    return true;
  }
}

module.exports = { Rom, INITIAL_SP };
