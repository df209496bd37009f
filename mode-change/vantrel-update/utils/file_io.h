// Whole-file reads and writes with errors as values.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace vantrel::utils {

// Reads the whole file. With regularOnly anything but a regular file (a symbolic link, a named
// pipe, a device) is refused without being read or waited on.
Result<std::string> readWholeFile(const std::filesystem::path& path, bool regularOnly = false);

// Creates or truncates the file with the given permission bits (before the creation mask) and
// writes the data.
MaybeError writeWholeFile(const std::filesystem::path& path, std::string_view data, mode_t mode);

// Creates a new file (never an existing one, never through a symbolic link) with the given
// permission bits and writes the pieces in order. On failure the file is removed again.
MaybeError writeNewFile(const std::filesystem::path& path,
                        const std::vector<std::string_view>& pieces, mode_t mode);

}  // namespace vantrel::utils
