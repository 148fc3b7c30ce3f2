#!/usr/bin/python3
"""Runs a program on a ZEB board, prints each record as it comes, then the melting peaks.

    PYTHONPATH=build/python examples/run_and_analyse.py /dev/ttyACM0 examples/indium.zeb

Try it on the simulator: build/bin/zeb-sim --pty /tmp/zeb --speed 50 & then give /tmp/zeb as the
port. Ctrl-C stops the board and turns its heater off, as zebctl does.
"""

import sys

import zeb


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: run_and_analyse.py PORT PROGRAM")
    port, program = sys.argv[1], sys.argv[2]
    try:
        board = zeb.Board(port)
        print(board.id())

        def show(r):
            print(f"{r.t_s:8.1f} s  {r.segment:10}  T1 {r.T1_C:7.2f} °C  dT {r.dT_K:+.3f} K  "
                  f"heater {100 * r.heater:3.0f} %")

        res = board.run(program, on_record=show, poll=1.0, csv="run.csv")
    except zeb.ZebError as e:
        sys.exit(f"run_and_analyse: {e}")
    except KeyboardInterrupt:
        sys.exit("run_and_analyse: interrupted; the board is stopped and its heater off")
    print(f"run {res.end} after {res.duration_s:.0f} s, {len(res.records)} records")
    for p in zeb.find_peaks("run.csv"):
        onset = "-" if p.onset_C is None else f"{p.onset_C:.2f} °C"
        print(f"{'melting' if p.endothermic else 'freezing'}: onset {onset}, "
              f"peak {p.peak_C:.2f} °C, area {p.area_Ks:.2f} K s")


if __name__ == "__main__":
    main()
