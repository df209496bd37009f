// Where the running program and its surroundings are on disk.
#pragma once

#include <string>
#include <vector>

namespace merovan::platform {

// The full path of the running program's executable (the host program, not this library);
// empty when it cannot be found.
std::string ExecutablePath();

// The directory of the running program's executable, without a trailing separator.
std::string ExecutableDirectory();

// The current working directory, without a trailing separator.
std::string CurrentDirectory();

// The system-wide directory of data files that the library reads (schema files): merovan in
// the data directory of the installation that holds the library's code, found from where that
// code lies (the shared library in the library directory, or a program that carries the code in
// the program directory), so /usr/share/merovan for an install under /usr and the same place
// below any other prefix or staging root. Never a directory of the build tree's own.
std::string SystemDataDirectory();

// Names of the regular files (not directories) in dir, sorted by name; empty when dir
// cannot be read.
std::vector<std::string> ListFiles(const std::string& dir);

}  // namespace merovan::platform
