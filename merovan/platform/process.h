// Facts about the running process.
#pragma once

#include <string>

namespace merovan::platform {

// Full path of the program the process runs (the host executable, not this library); empty
// when it cannot be found.
std::string executable_path();

}  // namespace merovan::platform
