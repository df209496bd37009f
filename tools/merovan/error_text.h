// Library error codes as the merovan tool reports them.
#pragma once

#include <string>

#include "merovan/win_types.h"

namespace merovan::tool {

// The code's text from the library's error table followed by " (error N)"; "error N" alone for
// a code outside the table.
std::string error_text(DWORD code);

}  // namespace merovan::tool
