// The debugger output channel: where the trace log and the library's diagnostics go.
//
// Standard error by default; when the environment variable MEROVAN_DEBUG_OUTPUT names a file
// (read at the first output of the process), text is appended to that file instead. A name
// that is a symbolic link is not followed: the text then goes to standard error.
#pragma once

#include <string_view>

namespace merovan::platform {

inline constexpr const char* kDebugOutputVariable = "MEROVAN_DEBUG_OUTPUT";

// Writes UTF-8 text to the channel in one write, so that the texts of several threads or
// processes never mix.
void debug_output(std::string_view text);

}  // namespace merovan::platform
