"""The exceptions of the merovan package: one hierarchy under merovan.Error."""

from typing import Optional


class Error(Exception):
    """Base class of every failure the package reports.

    Attributes:
        hresult: the result code (HRESULT, as an unsigned 32-bit number) of the library call
            that failed, or None when the package found the fault before calling the library.
        last_error: the library's error code (0 to 41) recorded for the operation, 0 when it
            recorded none.
        text: the library's text of last_error, or None.
    """

    def __init__(self, message: str, *, hresult: Optional[int] = None, last_error: int = 0,
                 text: Optional[str] = None) -> None:
        super().__init__(message)
        self.message = message
        self.hresult = hresult
        self.last_error = last_error
        self.text = text

    def __str__(self) -> str:
        return self.message

    def __repr__(self) -> str:
        parts = [repr(self.message)]
        if self.hresult is not None:
            parts.append(f"hresult=0x{self.hresult:08X}")
        if self.last_error:
            parts.append(f"last_error={self.last_error}")
        return f"{type(self).__name__}({', '.join(parts)})"


class LinkError(Error):
    """A connection could not be opened, or a send, receive or reset failed."""


class ConnectionClosed(LinkError):
    """The connection is closed: by close(), or while an operation waited on it."""


class SchemaError(Error):
    """No schema describes the message, or the library could not decode, compose or read it."""


class FieldNotFound(SchemaError, KeyError):
    """A path names no field of the message."""


class FieldValueError(SchemaError, ValueError):
    """A value does not fit the field it is given to (type, range, length or form)."""


class FrameError(Error, ValueError):
    """Bytes that do not form a frame (too short, wrong markers, checksum or length)."""


class DownloadError(Error):
    """A ROM file could not be read, or its download failed or was refused by the device."""


# They are merovan.Error and so on to their users.
for _class in (Error, LinkError, ConnectionClosed, SchemaError, FieldNotFound, FieldValueError,
               FrameError, DownloadError):
    _class.__module__ = "merovan"
