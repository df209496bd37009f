// Pieces shared by the files of the netcfg component. Internal to the platform layer.
#pragma once

#include <string>
#include <vector>

#include "merovan/win_types.h"

namespace merovan::platform::detail {

// A name the kernel could give an interface (1 to 15 characters, no slash, no blank).
bool valid_interface_name(const std::string& name);

// Runs the program (found on PATH) with the arguments, its output discarded, and waits up to
// timeout_ms for it: its exit status, or -1 when it could not be started or did not end in
// time (it is then killed).
int run_program(const std::vector<std::string>& arguments, DWORD timeout_ms);

}  // namespace merovan::platform::detail
