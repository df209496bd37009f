"""Shared pieces of the package's tests: the build tree's programs, merovan-sim started per test
on the transport it asks for, and ROM files written by merovan-rom.

MEROVAN_BUILD_DIR names the build tree (default build/release of this checkout); the package is
imported from its python/ folder unless PYTHONPATH already finds one.
"""
import faulthandler
import os
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path
from typing import Iterator, List, Optional

import pytest

SOURCE = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("MEROVAN_BUILD_DIR", SOURCE / "build" / "release")).resolve()
if str(BUILD / "python") not in sys.path:
    sys.path.insert(0, str(BUILD / "python"))

import merovan  # noqa: E402

SIM = BUILD / "tools" / "merovan-sim" / "merovan-sim"
ROM = BUILD / "tools" / "merovan-rom" / "merovan-rom"

# A simulator on UDP port 2729 (the device port, which the library's own address rule reaches)
# gets a loopback address of its own: 127.78.<process>.<n>.
_next_address = 0


def loopback_address() -> str:
    global _next_address
    _next_address += 1
    return f"127.78.{os.getpid() % 250 + 1}.{_next_address % 250 + 1}"


@dataclass
class Sim:
    """A running merovan-sim and the addresses that reach it."""

    process: subprocess.Popen
    host: str = "127.0.0.1"     # the address its sockets have
    udp: Optional[str] = None   # "udp://127.0.0.1:PORT", or "udp://127.78.x.y:2729"
    tcp: Optional[str] = None   # "tcp://127.0.0.1:PORT"
    pty: Optional[str] = None   # "/dev/pts/N"

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def start_sim(*options: str, udp: bool = False, udp2729: bool = False, tcp: bool = False,
              pty: bool = False) -> Sim:
    """merovan-sim on UDP (a free port of 127.0.0.1), UDP port 2729 (of a loopback address of its
    own), TCP (a free port) and its pseudo-terminal, as asked."""
    args = [str(SIM), "--exit-on-stdin-close"]
    address = loopback_address() if udp2729 else "127.0.0.1"
    if udp or udp2729:
        args += ["--udp", "2729" if udp2729 else "0"]
    if tcp:
        args += ["--tcp", "0"]
    args += ["--address", address]
    if pty:
        args += ["--pty"]
    args += list(options)
    process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    sim = Sim(process, host=address)
    assert process.stdout is not None
    for line in process.stdout:
        kind, _, rest = line.strip().partition(" ")
        if kind == "ready":
            break
        if kind == "udp":
            sim.udp = "udp://" + rest
        elif kind == "tcp":
            sim.tcp = "tcp://" + rest
        elif kind == "pty":
            sim.pty = rest
    else:
        sim.stop()
        assert process.stderr is not None
        errors = process.stderr.read()
        if udp2729 and "Address already in use" in errors:
            # Another program on this machine holds the device port of every address.
            pytest.skip(f"UDP port 2729 of {address} is taken by another program: {errors.strip()}")
        pytest.fail(f"merovan-sim did not start: {' '.join(args)}: {errors.strip()}")
    return sim


@pytest.fixture(autouse=True)
def hang_guard():
    """A test that hangs (a wait that nothing interrupts) ends the run with its traceback."""
    faulthandler.dump_traceback_later(180, exit=True)
    yield
    faulthandler.cancel_dump_traceback_later()


@pytest.fixture
def sims() -> Iterator[List[Sim]]:
    """Simulators started by a test (start_sim(...) appended here) are stopped after it."""
    started: List[Sim] = []
    yield started
    for sim in started:
        sim.stop()


@pytest.fixture
def sim_factory(sims):
    def factory(*options: str, **transports: bool) -> Sim:
        sim = start_sim(*options, **transports)
        sims.append(sim)
        return sim
    return factory


@pytest.fixture
def workdir() -> Iterator[Path]:
    with tempfile.TemporaryDirectory(prefix="merovan-python-") as path:
        yield Path(path)


def write_rom(path: Path, *options: str) -> Path:
    subprocess.run([str(ROM), str(path), *options], check=True, stdout=subprocess.DEVNULL)
    return path


def pytest_report_header(config):
    return [f"merovan package: {os.path.dirname(merovan.__file__)}", f"build tree: {BUILD}"]
