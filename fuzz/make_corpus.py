#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets: real frames and lines, calibration files, and small
board images."""
import os
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))


def frame(code, arg, pad=b"\0\0"):
    return b"ST" + struct.pack("<dd", code, arg) + pad


def chunks(*parts, pause=0):
    out = b""
    for p in parts:
        while p:
            c, p = p[:255], p[255:]
            out += bytes([len(c), pause]) + c
    return out


def write(folder, name, data):
    with open(os.path.join(here, "corpus", folder, name), "wb") as f:
        f.write(data)


program = [b"FILL\r", b"RATE 0.0000001667\r", b"TO 100\r", b"HOLD 60000000\r", b"FINISH\r"]
seeds = {
    "keepalive": chunks(frame(24, 0), frame(120, 0)),
    "program_text": chunks(*program, frame(13, 0), frame(24, 0)),
    "program_frames": chunks(frame(1, 0), frame(3, 1e-6), frame(4, 50), frame(32, 1),
                             frame(30, 0), frame(0, 0), frame(13, 0)),
    "ms_lines": chunks(b"MS HELP\r", b"MS ID\r", b"MS STOP\r", b"MS\r"),
    "plain": chunks(b"ID\r", b"PA 0.5\r", b" 12\r", b"HELP\r", b"RATE10\r", b"X\r"),
    "short_frame": chunks(b"ST\x01\x02\x03"),
    "calibration_cmds": chunks(b"TEMPSLOPE 0.5\r", b"DTSLOPE 0.05\r", b"INTTIME 5\r",
                               b"DEVICE 2\r", b"SAVEPARAM\r", b"GETPARAMS\r", b"SENDDATA\r"),
    "dac": chunks(b"DA_0 5\r", b"DA_1 -12\r", b"DAGAIN_2 2\r", b"ADZERO_3 0.1\r"),
    "nan_args": chunks(frame(32, float("nan")), frame(19, float("inf")),
                       frame(float("nan"), 0), frame(15, float("-inf"))),
    "silence": chunks(frame(32, 1)) + bytes([0, 255]) * 3,
    "test_on": chunks(b"TEST 1\r", frame(81, 0), b"TEST 0\r"),
    "long_line": chunks(b"A" * 1500 + b"\r", b"ID\r"),
    "hreset": chunks(b"MS HRESET\r", b"ID\r"),
}
for name, data in seeds.items():
    write("host_link", name, data)

defaults = ["1"] + ["0.000000"] * 4 + ["1.000000"] * 4 + ["0.000000"] * 8 + ["1.000000"] * 16 + \
    ["0"] * 8 + ["0.000000", "1.000000", "0.000000", "0.600000", "0.000000", "0.000000",
                 "20.000000", "1.000000", "0.000000", "0.000000", "1.000000", "1.000000",
                 "0.000000", "1.000000"]
write("calibration", "defaults", ("\r\n".join(defaults) + "\r\n").encode())
write("calibration", "short", ("\r\n".join(defaults[:41]) + "\r\n").encode())
odd = list(defaults)
odd[0], odd[47], odd[42] = "2", "-3.7", "nan"
write("calibration", "odd", ("\r\n".join(odd) + "\r\n").encode())


# Board images, small: the RP2350's vector table and IMAGE_DEF (its VECTOR_TABLE item too), the
# RP2040's boot2 with its CRC, each as .bin, as UF2 and as an ELF with a symbol table.
def crc32_mpeg2(data):
    crc = 0xFFFFFFFF
    for b in data:
        crc ^= b << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    return crc


def words(*ws):
    return b"".join(struct.pack("<I", w) for w in ws)


FLASH = 0x10000000
rp2350 = bytearray(0x200)
rp2350[0:8] = words(0x20082000, FLASH + 0x101)
rp2350[0x40:0x5C] = words(0xFFFFDED3, 0x10210142, 0x00000203, FLASH, 0x000003FF, 0, 0xAB123579)
rp2350[0x100:0x104] = bytes.fromhex("fee7fee7")  # b .
rp2040 = bytearray(0x200)
rp2040[0x100:0x108] = words(0x20042000, FLASH + 0x141)
rp2040[0x140:0x144] = bytes.fromhex("fee7fee7")
rp2040[252:256] = struct.pack("<I", crc32_mpeg2(rp2040[:252]))


def uf2(image, family, erratum):
    blocks = []
    if erratum:
        blocks.append((0x10FFFF00, 0, 2, 0xE48BFF57, 0x00A000, b"\xef" * 256, 0x9957E304))
    n = (len(image) + 255) // 256
    for i in range(n):
        blocks.append((FLASH + 256 * i, i, n, family, 0x2000, image[256 * i:256 * i + 256], 0))
    out = b""
    for addr, num, total, fam, flags, payload, tag in blocks:
        head = words(0x0A324655, 0x9E5D5157, flags, addr, 256, num, total, fam)
        data = payload.ljust(256, b"\0") + (words(tag, 0) if tag else b"")
        out += head + data.ljust(476, b"\0") + words(0x0AB16F30)
    return out


def elf(image, symbols):
    strtab, symtab = b"\0", b"\0" * 16
    for name, value, info in symbols:
        symtab += words(len(strtab), value, 4) + bytes([info, 0]) + struct.pack("<H", 1)
        strtab += name + b"\0"
    shstrtab = b"\0.strtab\0.symtab\0"
    seg_at = 52 + 32
    str_at = seg_at + len(image)
    sym_at = str_at + len(strtab)
    shs_at = sym_at + len(symtab)
    sh_at = shs_at + len(shstrtab)
    head = b"\x7fELF" + bytes([1, 1, 1]) + b"\0" * 9
    head += struct.pack("<HHIIIIIHHHHHH", 2, 40, 1, FLASH + 0x101, 52, sh_at, 0x05000200, 52, 32,
                        1, 40, 4, 3)
    phdr = words(1, seg_at, FLASH, FLASH, len(image), len(image), 5, 4)
    sections = b"\0" * 40
    sections += words(1, 3, 0, 0, str_at, len(strtab), 0, 0, 1, 0)
    sections += words(9, 2, 0, 0, sym_at, len(symtab), 1, 1, 4, 16)
    sections += words(17, 3, 0, 0, shs_at, len(shstrtab), 0, 0, 1, 0)
    return head + phdr + bytes(image) + strtab + symtab + shstrtab + sections


symbols = [(b"main.cpp", 0, 0x04), (b"helper", FLASH + 0x105, 0x02), (b"reset", FLASH + 0x101, 0x12),
           (b"_ZN3sim5boardEv", FLASH + 0x109, 0x12), (b"__stack_limit", 0x20080000, 0x10),
           (b"__stack_size", 0x2000, 0x10), (b"__vectors", FLASH, 0x11), (b"$d", FLASH + 0x40, 0)]
images = {
    "rp2350.bin": bytes(rp2350),
    "rp2040.bin": bytes(rp2040),
    "rp2350.uf2": uf2(rp2350, 0xE48BFF59, True),
    "rp2040.uf2": uf2(rp2040, 0xE48BFF56, False),
    "rp2350.elf": elf(rp2350, symbols),
    "rp2040.elf": elf(rp2040, symbols),
}
for name, data in images.items():
    write("image", name, data)
sys.exit(0)
