"""Broadcast discovery between two network namespaces made by the test: merovan-sim plays the
device in one, and discover() runs in the other, whose only adapter leads to it (discovery
broadcasts out of every adapter, so it never runs in the machine's own namespace here)."""
import os
import shutil
import subprocess
import sys

import pytest

from conftest import BUILD, SIM

pytestmark = pytest.mark.skipif(
    os.geteuid() != 0 or shutil.which("ip") is None,
    reason="discovery runs between network namespaces, which need root and iproute2")


def ip(*args):
    subprocess.run(["ip", *args], check=True, stdout=subprocess.DEVNULL)


@pytest.fixture
def link():
    tag = f"{os.getpid() % 100000}"
    host, device = f"mvpy-h{tag}", f"mvpy-d{tag}"
    ip("netns", "add", host)
    ip("netns", "add", device)
    try:
        ip("link", "add", f"mvph{tag}", "netns", host, "type", "veth", "peer", "name",
           f"mvpd{tag}", "netns", device)
        ip("-n", host, "addr", "add", "10.77.1.6/24", "dev", f"mvph{tag}")
        ip("-n", device, "addr", "add", "10.77.1.1/24", "dev", f"mvpd{tag}")
        ip("-n", host, "link", "set", f"mvph{tag}", "up")
        ip("-n", device, "link", "set", f"mvpd{tag}", "up")
        yield host, device
    finally:
        subprocess.run(["ip", "netns", "del", host], check=False)
        subprocess.run(["ip", "netns", "del", device], check=False)


def test_discover_lists_the_device_once_with_both_replies(link):
    host, device = link
    sim = subprocess.Popen(
        ["ip", "netns", "exec", device, str(SIM), "--udp", "2729", "--udp-any", "--address",
         "10.77.1.1", "--mask", "255.255.255.0", "--serial", "4242", "--identity1", "BENCH",
         "--identity2", "RIG-7", "--mac", "02:4D:56:00:10:92", "--exit-on-stdin-close"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        assert sim.stdout is not None
        for line in sim.stdout:
            if line.startswith("ready"):
                break
        script = ("import merovan\n"
                  "for d in merovan.discover(): print(repr(d))\n")
        env = dict(os.environ, PYTHONPATH=str(BUILD / "python"))
        out = subprocess.run(["ip", "netns", "exec", host, sys.executable, "-c", script],
                             env=env, check=True, capture_output=True, text=True, timeout=60)
    finally:
        sim.terminate()
        sim.wait(timeout=10)
    assert out.stdout.splitlines() == [
        "DiscoveredDevice(address='10.77.1.1', subnet_mask='255.255.255.0', serial_number=4242,"
        " identity1='BENCH', identity2='RIG-7', mac_address='02:4D:56:00:10:92')"]
