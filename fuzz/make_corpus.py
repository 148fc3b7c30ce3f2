#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets: real frames and lines, and calibration files."""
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
sys.exit(0)
