"""A simulated board on a pseudo-terminal for each test: zeb-sim --pty at 200 times real time."""

import os
import signal
import subprocess
import time

import pytest

BIN = os.environ.get("ZEB_BIN", os.path.join(os.path.dirname(__file__), "../../build/bin"))


@pytest.fixture
def port(tmp_path):
    link = str(tmp_path / "port")
    sim = subprocess.Popen(
        [os.path.join(BIN, "zeb-sim"), "--pty", link, "--speed", "200", "--flash",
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
