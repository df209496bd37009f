// The library's trace log, written to the debugger output channel.
//
// A line of level L is written when L <= the verbosity, which starts at -1 (nothing written).
// Format: "%08x: %d: " (thread id, tick count), the message cut to 511 UTF-16 units, "\n".
// Formats are UTF-16 printf-style texts whose %s takes UTF-16 text.
#pragma once

#include "merovan/api.h"
#include "merovan/win_types.h"

// Sets the process-wide verbosity (any value, negative ones included).
MEROVAN_API void SetVerbosity(int level);

// Writes one line when level <= verbosity. Always returns 0.
MEROVAN_API int WriteLog(int level, const WCHAR* format, ...);

// Accepts a line meant for a server log and discards it.
MEROVAN_API void SERVERLOG(const WCHAR* format, ...);
