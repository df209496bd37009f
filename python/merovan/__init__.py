"""Talk to Merovan devices and work with their messages, on top of libMerovanCoInstaller.

Connections::

    with merovan.Connection("tcp://192.168.0.5") as conn:       # or "udp://...", "ttyUSB0"
        conn.send(merovan.new("Version_Query"))
        reply = conn.receive(timeout=0.5)                        # a Frame, or None
        if reply is not None:
            print(merovan.parse(reply))

Messages: merovan.parse(frame) decodes a frame by the message schemas into a Message whose
fields have Python values (int, bool, str for texts and enumeration names, bytes for dumps,
dicts and lists for field lists and arrays); msg["Timeout"] = 500 or msg["Flags.Mode"] =
"Running" sets a field, and msg.to_frame() composes the message back into a Frame.
merovan.new(name) makes a message with the schema's defaults; Message.to_instance() and
merovan.from_instance(text) go to and from the XML instance text.

Downloads: merovan.download(conn, "firmware.rom", progress=print) downloads a ROM file with
the procedure its kind calls for; merovan.rom_info(path) tells what a ROM file is.

Discovery: merovan.discover() lists the devices that answer broadcast discovery.

Schemas: the package carries the sample message schema as its built-in schema (classes 0 to
5); merovan.register_schema(merovan.SchemaDocument.open(path)) adds a schema for the classes
it describes.

Every failure is an exception derived from merovan.Error, carrying the library's HRESULT,
its error code and its text. Blocking calls release the GIL and Ctrl-C interrupts a wait.
"""

import ctypes as _ctypes
import math as _math
import os as _os
from dataclasses import dataclass
from typing import Callable, Iterable, List, Optional, Union


def _load_library() -> None:
    # An install writes _install.py with the library's place relative to this package; loading
    # it first lets the extension find it below any prefix, with no run path in the module.
    try:
        from . import _install  # type: ignore[attr-defined]
    except ImportError:
        return  # the build tree: the module finds the library by its build run path
    path = _os.path.normpath(_os.path.join(_os.path.dirname(__file__), _install.LIBRARY))
    if _os.path.exists(path):
        _ctypes.CDLL(path)


_load_library()

from ._errors import (ConnectionClosed, DownloadError, Error, FieldNotFound,  # noqa: E402
                      FieldValueError, FrameError, LinkError, SchemaError)
from ._merovan import (Connection, Field, Frame, Message, SchemaDocument,  # noqa: E402
                       from_instance, new, parse, schema_for)
from . import _merovan  # noqa: E402

__all__ = [
    "Connection", "Frame", "Message", "Field", "SchemaDocument",
    "parse", "new", "from_instance", "register_schema", "schema_for",
    "download", "rom_info", "RomInfo", "discover", "DiscoveredDevice",
    "Error", "LinkError", "ConnectionClosed", "SchemaError", "FieldNotFound",
    "FieldValueError", "FrameError", "DownloadError", "INFINITE",
]

PathLike = Union[str, "_os.PathLike[str]"]


@dataclass(frozen=True)
class RomInfo:
    """What a ROM file is, as the library reads it.

    kind: 0 protocol for channel 1, 1 protocol for channel 2, 2 controller program, 3 firmware
    (or a file of no known kind); kind_name: its name, such as "Merovan Firmware ROM File";
    load_address: the first record's load address; version, build and protocol_id: what the
    file's text carries, None where it carries nothing.
    """

    kind: int
    kind_name: str
    load_address: int
    version: Optional[str]
    build: Optional[str]
    protocol_id: Optional[int]


@dataclass(frozen=True)
class DiscoveredDevice:
    """One device that answered broadcast discovery."""

    address: str
    subnet_mask: str
    serial_number: int
    identity1: str
    identity2: str
    mac_address: str


def rom_info(path: PathLike) -> RomInfo:
    """What the ROM file at path is: its kind, load address, version, build text and protocol
    identifier. DownloadError when the file cannot be read or is not a ROM file."""
    return RomInfo(*_merovan._rom_info(_os.fspath(path)))


def download(connection: Connection, rom_path: PathLike,
             progress: Optional[Callable[[int, int], object]] = None) -> RomInfo:
    """Downloads a ROM file over an open connection with the procedure its kind calls for:
    firmware as records, a protocol announced to its channel and started, a controller program
    only when none is loaded. Returns what the file is.

    progress(sent, total) is called on the calling thread after every sixth record and at the
    end, with the bytes of the file sent so far and its size. The library's failures raise
    DownloadError with its error code (20 file not found, 21 corrupt, 22 not finished, 23 no
    answer, 24 already present, 25 refused, 27 to 29 the device's start status).

    An exception from progress, or Ctrl-C (noticed at the next progress report), stops the
    download: the connection is closed, as a program that ends would leave it, and the
    exception propagates.
    """
    path = _os.fspath(rom_path)
    info = rom_info(path)
    _merovan._download(connection, path, progress)
    return info


def discover(capacity: int = 64) -> List[DiscoveredDevice]:
    """The devices that answer broadcast discovery on this host's IPv4 networks within 300 ms,
    each once, with address, subnet mask, serial number, identity texts and hardware address.
    Sends both discovery requests out of every adapter (about 0.5 s per adapter); at most
    capacity devices are reported."""
    return [DiscoveredDevice(*record) for record in _merovan._discover(capacity)]


def register_schema(schema: Union[SchemaDocument, PathLike],
                    classes: Union[int, Iterable[int], None] = None, *,
                    replace: bool = False) -> List[int]:
    """Registers a schema document for message classes, as a program can with the library:
    frames of those classes are then decoded by it, and its messages can be made by name.

    schema is a SchemaDocument or the path of a schema file. classes defaults to the classes
    its messages name. A class keeps the schema it has (the built-in one for classes 0 to 5)
    unless replace is true. Returns the classes registered; SchemaError when a class has a
    schema and replace is false.
    """
    if not isinstance(schema, SchemaDocument):
        schema = SchemaDocument.open(_os.fspath(schema))
    if classes is None:
        wanted = list(schema.classes)
    elif isinstance(classes, int):
        wanted = [classes]
    else:
        wanted = list(classes)
    if not replace:
        taken = [c for c in wanted if schema_for(c) is not None]
        if taken:
            raise SchemaError("classes that have a schema already (pass replace=True): " +
                              ", ".join(f"0x{c:02X}" for c in taken))
    for c in wanted:
        _merovan._register_schema(schema, c, replace)
    return wanted


INFINITE = _math.inf
"""A time-out that waits without limit (Connection.receive(timeout=merovan.INFINITE))."""
