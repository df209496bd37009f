// Serial lines: a terminal device driven by the 28-byte line settings record, opened by path
// and held by one opener at a time. Reads wait for data with a time-out and are interrupted
// by close_handle or serial_purge; writes run in the order they were started, each bounded by
// the write time-out (per-byte multiplier times the byte count plus a constant).
#pragma once

#include <string>

#include "merovan/platform/serial_settings.h"
#include "merovan/win_types.h"

namespace merovan::platform {

// Opens the line for reading and writing, for this opener alone (a second open, from this or
// another process, fails with ERROR_ACCESS_DENIED). The line starts in raw binary mode with
// its current speed and framing. 0 on failure, with the system error in error.
HANDLE serial_open(const std::string& path, DWORD& error);

// Current line settings (length 28). Results are system errors, 0 for success.
DWORD serial_get_settings(HANDLE line, SerialSettings& settings);
// Applies speed, data bits, parity and parity checking, stop bits, CTS/RTS handshake,
// XON/XOFF in either direction with its characters, and the DTR and RTS lines where the
// device has them. ERROR_INVALID_PARAMETER for values the line cannot take.
DWORD serial_apply_settings(HANDLE line, const SerialSettings& settings);
// Write time-out of later writes: per_byte_ms * bytes + constant_ms; both 0 for none.
DWORD serial_set_write_timeouts(HANDLE line, DWORD per_byte_ms, DWORD constant_ms);

// Writes and waits for the write: the bytes written (fewer than size when the time-out
// ended it), or -1 when it failed or was aborted.
int serial_write(HANDLE line, const void* data, DWORD size);
// Starts a write and returns without waiting for it; false when it could not be started.
bool serial_write_async(HANDLE line, const void* data, DWORD size);

enum class SerialReadResult { Data, TimedOut, Aborted, Failed };
// Waits up to timeout milliseconds (INFINITE for none) until bytes are there, then takes
// what is there, at most capacity bytes. Aborted when the line is closed or purged meanwhile.
SerialReadResult serial_read(HANDLE line, void* buffer, DWORD capacity, DWORD timeout,
                             DWORD& received);

// Aborts pending reads and writes and discards what both directions' buffers hold.
DWORD serial_purge(HANDLE line);

}  // namespace merovan::platform
