"""A simulated board on a pseudo-terminal for each test: zeb-sim --pty at 200 times real time, or
at 10 times (slow_port) where the board's 50 s of host silence must not pass while a busy machine
runs the test."""

import os
import signal
import subprocess
import time

import pytest

BIN = os.environ.get("ZEB_BIN", os.path.join(os.path.dirname(__file__), "../../build/bin"))


def simulated_board(tmp_path, speed):
    link = str(tmp_path / "port")
    sim = subprocess.Popen(
        [os.path.join(BIN, "zeb-sim"), "--pty", link, "--speed", speed, "--flash",
         str(tmp_path / "flash")],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    # Up once it has made its link; a generous bound for a loaded machine.
    for _ in range(1000):
        if os.path.islink(link) or sim.poll() is not None:
            break
        time.sleep(0.02)
    assert os.path.islink(link), sim.stderr.read().decode()
    yield link
    sim.send_signal(signal.SIGINT)
    assert sim.wait(timeout=30) == 0


@pytest.fixture
def port(tmp_path):
    yield from simulated_board(tmp_path, "200")


@pytest.fixture
def slow_port(tmp_path):
    yield from simulated_board(tmp_path, "10")
