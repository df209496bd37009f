// Whole-file reads and writes with errors as values.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace vantrel::utils {

// Reads the whole file.
Result<std::string> readWholeFile(const std::filesystem::path& path);

// Creates a new file (never an existing one, never through a symbolic link) with the given
// permission bits and writes the pieces in order. On failure the file is removed again.
MaybeError writeNewFile(const std::filesystem::path& path,
                        const std::vector<std::string_view>& pieces, mode_t mode);

}  // namespace vantrel::utils
