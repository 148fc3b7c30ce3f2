"""The zeb module against the simulated board: the one-shot commands, the record, refusals, the
port taken exclusively, a run to its end and one cut short, and the analysis."""

import math
import os
import signal
import threading

import pytest

import zeb

SHORT = "PA 15\nTP0\nPROGRAM\nMEASUREON\nRATE 20 K/min\nTO 40\nHOLD 10 s\nPOWER 0\nFINISH\n"
# About 45 simulated minutes: long enough to be cut short in any case.
LONG = "PA 15\nTP0\nPROGRAM\nMEASUREON\nRATE 10 K/min\nTO 150\nHOLD 30 min\nPOWER 0\nFINISH\n"


def test_identity_and_record(port):
    b = zeb.Board(port)
    assert b.id() in ("MS ZEB1", "MS ZEB2")
    r = b.poll()
    assert isinstance(r, zeb.Record)
    assert 10 < r.T1_C < 40 and 10 < r.T2_C < 40
    assert isinstance(r.power, bool) and isinstance(r.running, bool)
    assert not r.running
    assert r.code == r.param & 0xFF
    assert "T1_C=" in repr(r) and "segment=" in repr(r)
    assert "tempslope" in b.params()
    # Code 24 as a frame is a poll too.
    assert isinstance(b.frame(24), zeb.Record)


def test_refusals_raise_with_the_tools_message(port):
    b = zeb.Board(port)
    assert "MS RATE 10" in b.send("RATE 10")
    with pytest.raises(zeb.RefusedError, match="refused 'FOO 1': MS Illegal intruction$"):
        b.send("FOO 1", wait=600)  # the refusal ends the wait
    assert isinstance(b.poll(), zeb.Record)  # the board still answers


def test_the_port_is_taken_exclusively(port):
    with zeb.Board(port) as first:
        with pytest.raises(zeb.PortError, match=f"in use by another client, pid {os.getpid()}"):
            zeb.Board(port)
        assert isinstance(first.poll(), zeb.Record)  # undisturbed
    with pytest.raises(zeb.PortError, match="closed"):
        first.poll()
    zeb.Board(port).poll()  # free again once given up


def test_program_errors_and_warnings(port, tmp_path):
    b = zeb.Board(port)
    bad = tmp_path / "bad.zeb"
    bad.write_text("PROGRAM\nTO hot\n")
    with pytest.raises(zeb.ProgramError, match=r"bad.zeb:2: bad number 'hot'"):
        b.run(str(bad))
    with pytest.raises(zeb.ProgramError, match="cannot read"):
        b.run(str(tmp_path / "none.zeb"))


def test_run_to_the_end(port, tmp_path):
    b = zeb.Board(port)
    seen = []
    csv = str(tmp_path / "run.csv")
    res = b.run(SHORT, on_record=seen.append, poll=0.05, csv=csv)
    assert res.end == "finished"
    assert len(seen) == len(res.records) >= 3
    assert {r.segment for r in seen} >= {"heat"}
    assert seen[-1].setpoint_C == pytest.approx(40, abs=0.5)
    assert not seen[-1].running
    assert zeb.read_csv(csv)["T1"][-1] == pytest.approx(seen[-1].T1_C, abs=1e-3)
    # The run's seconds are the board's (200 times the host's here), the host's beside them.
    assert res.duration_s >= seen[-1].t_s
    assert res.duration_s > 50 * res.host_duration_s
    assert "host_duration_s=" in repr(res)


def test_heater_left_on_is_warned_of(port):
    b = zeb.Board(port)
    with pytest.warns(UserWarning, match="ends with the heater permitted"):
        res = b.run(SHORT.replace("POWER 0\n", ""), poll=0.05)
    assert res.end == "finished"
    assert any("heater permitted" in w for w in res.warnings)


@pytest.mark.parametrize("how", ["signal", "callback"])
def test_ctrl_c_stops_the_board_with_the_heater_off(port, how):
    b = zeb.Board(port)
    seen = []

    def on_record(r):
        seen.append(r)
        if len(seen) == 5:
            if how == "signal":
                # As Ctrl-C arrives: from outside the callback, while the run waits.
                threading.Thread(target=os.kill, args=(os.getpid(), signal.SIGINT)).start()
            else:
                raise RuntimeError("the script gave up")

    with pytest.raises(KeyboardInterrupt if how == "signal" else RuntimeError):
        b.run(LONG, on_record=on_record, poll=0.05)
    r = b.poll()
    assert not r.running
    assert not r.power
    assert r.setpoint_C < 149


def test_stop_and_keep_heat(slow_port):
    b = zeb.Board(slow_port)
    b.poll()  # a keep-alive first: a board left without one withdraws the permission
    assert "MS POWER 1" in b.send("POWER 1", wait=0.1)
    b.stop(keep_heat=True)
    assert b.poll().power
    b.stop()
    assert not b.poll().power


@pytest.mark.parametrize(
    "call, error, match",
    [
        (lambda b: b.frame(300), ValueError, "code: 300 is not a whole number from 0 to 255"),
        (lambda b: b.frame(-1), ValueError, "code: -1"),
        (lambda b: b.frame(2**70), ValueError, "code: "),
        (lambda b: b.frame(2.5), ValueError, "code: 2.5"),
        (lambda b: b.frame(20, float("nan")), ValueError, "arg: nan"),
        (lambda b: b.frame("a"), TypeError, ""),
        (lambda b: b.run(SHORT, poll=0), ValueError, "poll: 0 is not a number from 0.05 to 3600 s"),
        (lambda b: b.run(SHORT, poll=-1), ValueError, "poll: -1"),
        (lambda b: b.run(SHORT, poll=float("nan")), ValueError, "poll: nan"),
        (lambda b: b.run(SHORT, max_time=-5), ValueError, "max_time: -5"),
        (lambda b: b.run(SHORT, csv="run\0.csv"), ValueError, "csv: embedded null byte"),
        (lambda b: b.run("prog\0.zeb"), ValueError, "program: embedded null byte"),
        (lambda b: b.send("PA 15\nPOWER 1"), ValueError, "line break"),
        (lambda b: b.send("PA 15\rPOWER 1"), ValueError, "line break"),
        (lambda b: b.id(wait=-1), ValueError, "wait: -1"),
        (lambda b: b.poll(timeout=float("inf")), ValueError, "timeout: inf"),
    ],
)
def test_arguments_are_checked_as_zebctl_checks_them(port, call, error, match):
    b = zeb.Board(port)
    with pytest.raises(error, match=match):
        call(b)
    # Nothing reached the board: it runs nothing and has no heater permission.
    r = b.poll()
    assert not r.running and not r.power


def test_names_with_a_nul_byte_are_refused(port):
    with pytest.raises(ValueError, match="port: embedded null byte"):
        zeb.Board(port + "\0x")  # would open the port itself
    with pytest.raises(ValueError, match="embedded null byte"):
        zeb.read_csv("run\0.csv")
    with pytest.raises(ValueError, match="embedded null byte"):
        zeb.find_peaks("run\0.csv")


def test_peaks_from_arrays_and_calibration_fit():
    # A melting peak on a 10 K/min ramp: dT dips by 0.5 K for 20 s around 156.6 C.
    t = [i * 1.0 for i in range(1200)]
    T1 = [25 + ti / 6 for ti in t]
    dT = [-0.5 * math.exp(-(((ti - 790) / 8) ** 2)) for ti in t]
    peaks = zeb.find_peaks(t_s=t, T1=T1, dT=dT, setpoint=T1)
    assert len(peaks) == 1
    p = peaks[0]
    assert p.endothermic and not p.cooling
    assert p.peak_C == pytest.approx(25 + 790 / 6, abs=0.3)
    assert p.onset_C is not None and p.onset_C < p.peak_C

    with pytest.raises(ValueError, match="same length"):
        zeb.find_peaks(t_s=t, T1=T1[:-1], dT=dT, setpoint=T1)
    with pytest.raises(ValueError):
        zeb.find_peaks()
    with pytest.raises(zeb.ZebError, match="cannot"):
        zeb.find_peaks("/nonexistent/run.csv")
    # Arrays are held to the rules of a CSV's columns.
    with pytest.raises(TypeError, match="t_s must be a sequence of numbers"):
        zeb.find_peaks(t_s=["a"], T1=[1.0], dT=[0.0], setpoint=[1.0])
    with pytest.raises(TypeError, match="code must be"):
        zeb.find_peaks(t_s=t, T1=T1, dT=dT, setpoint=T1, code=["x"] * len(t))
    with pytest.raises(ValueError, match=r"t_s\[3\] is not a finite number"):
        zeb.find_peaks(t_s=t[:3] + [math.nan] + t[4:], T1=T1, dT=dT, setpoint=T1)
    with pytest.raises(ValueError, match=r"dT\[0\] is not a finite number"):
        zeb.find_peaks(t_s=t, T1=T1, dT=[math.inf] + dT[1:], setpoint=T1)

    fit = zeb.fit_calibration([("indium", 156.6, 157.6), ("zinc", 419.5, 421.5)])
    assert fit.ok
    assert fit.tempslope * 157.6 + fit.tempzero == pytest.approx(156.6, abs=1e-9)
    bad = zeb.fit_calibration([("indium", 156.6, 156.6), ("zinc", 419.5, 300.0)])
    assert not bad.ok and bad.reason
