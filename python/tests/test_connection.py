"""Connections to merovan-sim over UDP, TCP and its pseudo-terminal."""
import os
import signal
import threading

import pytest

import merovan

VERSION_QUERY = merovan.Frame.build(0, 8)


@pytest.mark.parametrize("transport", ["udp", "udp2729", "tcp", "serial"])
def test_send_and_receive(sim_factory, transport):
    sim = sim_factory("--controller-version", "V3.10", "--udp-version-replies", "version",
                      **{"pty" if transport == "serial" else transport: True})
    # A plain address on the device port: the library chooses UDP by its own rule.
    address = {"udp": sim.udp, "udp2729": sim.host, "tcp": sim.tcp, "serial": sim.pty}[transport]
    with merovan.Connection(address, timeout=5) as conn:
        assert conn.transport == transport.replace("2729", "")
        counter = conn.send_counter
        conn.send(VERSION_QUERY)
        conn.send(merovan.new("Version_Query"))            # a Message is composed first
        conn.send(bytes(VERSION_QUERY))
        replies = [conn.receive() for _ in range(3)]
        assert all(r is not None for r in replies)
        # The library stamps its send counter into each frame; the device answers with it.
        assert [r.user_defined for r in replies] == [counter, counter + 1, counter + 2]
        reply = merovan.parse(replies[0])
        assert reply.name == "Version_Reply"
        assert reply["Merovan_Controller_Version"] == "V3.10"
        assert conn.receive(timeout=0) is None
    assert conn.closed
    with pytest.raises(merovan.ConnectionClosed):
        conn.send(VERSION_QUERY)
    with pytest.raises(merovan.ConnectionClosed):
        conn.receive()


def test_time_out_iteration_and_a_new_message_with_the_send_counter(sim_factory):
    sim = sim_factory("--emit", "21 00 02 FF 00 05 7E 5B 05 00 00 07 01",
                      "--emit", "21 00 02 FF 00 05 7E 5B 05 00 00 08 02", tcp=True)
    with merovan.Connection(sim.tcp, timeout=1.0) as conn:
        frames = list(conn)                                # ends after a quiet second
        assert [f.user_defined for f in frames] == [7, 8]
        assert conn.receive(timeout=0.2) is None
        conn.send(VERSION_QUERY)
        conn.send(VERSION_QUERY)
        msg = merovan.new("Reset", connection=conn)
        assert msg.user_defined == conn.send_counter == 2


def test_reset_reopens_the_connection(sim_factory):
    sim = sim_factory(udp=True)
    with merovan.Connection(sim.udp, timeout=2) as conn:
        conn.reset()
        conn.send(VERSION_QUERY)
        assert merovan.parse(conn.receive()).name == "Version_Reply"


@pytest.mark.parametrize("address, options, message", [
    ("udp://127.0.0.1:0", {}, "not a port"),
    ("ftp://127.0.0.1", {}, "unknown transport"),
    ("tcp://127.0.0.1", {"transport": "udp"}, "names tcp"),
    ("tcp://127.0.0.1:99999", {}, "not a port"),
    ("tcp://127.0.0.1:80", {"port": 81}, "port 80"),
    ("ttyUSB0", {"port": 2729}, "no port"),
    ("127.0.0.1", {"transport": "rs232"}, "transport is"),
    ("/dev/" + "x" * 40, {}, "at most 31"),
    ("127.0.0.1", {"timeout": -1}, "time-out"),
])
def test_addresses_the_rules_refuse(address, options, message):
    with pytest.raises(ValueError, match=message):
        merovan.Connection(address, **options)


@pytest.mark.parametrize("address, last_error", [
    ("tcp://127.0.0.1:1", 4),        # nothing listens there
    ("tcp://localhost:2729", 5),     # the library takes IPv4 addresses only
    ("mv-no-such-line", 2),          # a serial line nobody has
])
def test_a_failed_open_carries_the_library_error(address, last_error):
    with pytest.raises(merovan.LinkError) as caught:
        merovan.Connection(address)
    error = caught.value
    assert (error.hresult, error.last_error) == (0x80004005, last_error)
    assert error.text and str(error).endswith(error.text)


def test_a_long_path_to_a_line_is_taken_by_the_line_it_names(sim_factory, workdir):
    sim = sim_factory(pty=True)
    link = workdir / ("a-long-name-for-the-simulator-line-" + "x" * 20)
    link.symlink_to(sim.pty)
    with merovan.Connection(str(link), timeout=5) as conn:
        conn.send(VERSION_QUERY)
        assert conn.receive() is not None


def test_ctrl_c_interrupts_a_receive_without_time_out(sim_factory):
    sim = sim_factory("--silent", tcp=True)
    with merovan.Connection(sim.tcp, timeout=None) as conn:
        timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
        timer.start()
        try:
            with pytest.raises(KeyboardInterrupt):
                conn.receive()
        finally:
            timer.cancel()
        conn.send(VERSION_QUERY)                        # the connection is still usable


def test_close_from_another_thread_ends_a_waiting_receive(sim_factory):
    sim = sim_factory("--silent", udp=True)
    conn = merovan.Connection(sim.udp, timeout=None)
    outcome = []

    def wait():
        try:
            outcome.append(conn.receive())
        except merovan.ConnectionClosed as error:
            outcome.append(error)

    waiter = threading.Thread(target=wait)
    waiter.start()
    threading.Timer(0.3, conn.close).start()
    waiter.join(timeout=30)
    assert not waiter.is_alive()
    assert isinstance(outcome[0], merovan.ConnectionClosed)
    assert list(conn) == []                             # iteration over a closed one ends
