"""ROM files written by merovan-rom: what rom_info reads, and downloads to merovan-sim."""
import os
import signal
import threading

import pytest

import merovan
from conftest import write_rom


def test_rom_info_reads_kind_address_version_build_and_protocol(workdir):
    protocol = write_rom(workdir / "ch1.rom", "--address", "0x150000", "--records", "13",
                         "--text", "VERSION V2.05 BUILT WITH XCOMPILER 4.1 %3A")
    info = merovan.rom_info(protocol)
    assert (info.kind, info.kind_name) == (0, "Merovan Protocol File (Channel 1)")
    assert (info.load_address, info.version, info.protocol_id) == (0x150000, "V2.05", 0x3A)
    assert info.build == " WITH XCOMPILER 4.1 "      # the 20 characters before the "%"
    controller = write_rom(workdir / "ctl.rom", "--address", "0x120000", "--first-text", "VER:1.02")
    info = merovan.rom_info(controller)
    assert (info.kind_name, info.version, info.protocol_id) == ("Merovan Controller File", "1.02", None)


def test_rom_info_of_a_file_that_is_no_rom(workdir):
    (workdir / "notes.txt").write_text("not a ROM file")
    for path in (workdir / "notes.txt", workdir / "missing.rom"):
        with pytest.raises(merovan.DownloadError) as caught:
            merovan.rom_info(path)
        assert caught.value.last_error == 20


def test_firmware_download_with_progress(sim_factory, workdir):
    rom = write_rom(workdir / "fw.rom", "--address", "0xFFF00000", "--records", "60",
                    "--record-size", "500")
    device = workdir / "device"
    device.mkdir()
    sim = sim_factory("--store-downloads", str(device), tcp=True)
    reports = []
    with merovan.Connection(sim.tcp) as conn:
        info = merovan.download(conn, rom, progress=lambda sent, total: reports.append((sent, total)))
        assert info.kind_name == "Merovan Firmware ROM File"
        conn.send(merovan.Frame.build(0, 8))             # still open afterwards
        assert conn.receive(timeout=5) is not None
    size = rom.stat().st_size
    # After every sixth record and once at the end: 10 + 1 reports, the last one complete.
    assert len(reports) == 11 and reports[-1] == (size, size)
    assert [sent for sent, _ in reports] == sorted(sent for sent, _ in reports)
    assert (device / "download-1.rom").read_bytes() == rom.read_bytes()


def test_protocol_download_reads_the_channel_version_back(sim_factory, workdir):
    rom = write_rom(workdir / "ch2.rom", "--address", "0x1A0000", "--records", "13",
                    "--text", "VERSION V2.05 BUILT WITH XCOMPILER 4.1 %3A")
    sim = sim_factory("--loaded-version", "V2.05", udp=True)
    with merovan.Connection(sim.udp) as conn:
        assert merovan.download(conn, rom).kind == 1


@pytest.mark.parametrize("options, last_error", [
    (["--reject", "2:1"], 25),            # the device refuses the records
    (["--download-status", "1"], 22),     # the device reports the download failed
])
def test_a_failed_download_raises_the_library_error(sim_factory, workdir, options, last_error):
    rom = write_rom(workdir / "fw.rom", "--address", "0xFFF00000", "--records", "12")
    sim = sim_factory(*options, tcp=True)
    with merovan.Connection(sim.tcp) as conn:
        with pytest.raises(merovan.DownloadError) as caught:
            merovan.download(conn, rom)
    assert (caught.value.hresult, caught.value.last_error) == (0x80004005, last_error)
    assert str(caught.value).endswith(caught.value.text)


def failing(conn):
    def progress(sent, total):
        raise RuntimeError("stop here")
    return progress


def interrupting(conn):
    def progress(sent, total):
        os.kill(os.getpid(), signal.SIGINT)
    return progress


def closing_elsewhere(conn):
    def progress(sent, total):
        threading.Thread(target=conn.close).start()
    return progress


@pytest.mark.parametrize("progress, error", [
    (failing, RuntimeError),
    (interrupting, KeyboardInterrupt),
    (closing_elsewhere, merovan.ConnectionClosed),
])
def test_an_exception_or_a_close_in_progress_stops_the_download(sim_factory, workdir, progress,
                                                                error):
    rom = write_rom(workdir / "fw.rom", "--address", "0xFFF00000", "--records", "600",
                    "--record-size", "64")
    device = workdir / "device"
    device.mkdir()
    sim = sim_factory("--store-downloads", str(device), tcp=True)
    conn = merovan.Connection(sim.tcp)
    with pytest.raises(error):
        merovan.download(conn, rom, progress=progress(conn))
    assert conn.closed
    assert not any(device.iterdir())                     # the device got no whole download
