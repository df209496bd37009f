// ROM files as the merovan command explains them: why a file that exists is no ROM file.
#pragma once

#include <string>

namespace merovan::tool {

// Why GetIMPInfo does not take the file, in words ("it does not start with \"BIN:\"", ...).
std::string rom_problem(const std::string& path);

}  // namespace merovan::tool
