// A recursive directory walk that visits the root first and then each directory's entries in
// lexical order, without following symbolic links.
#pragma once

#include <filesystem>
#include <functional>
#include <system_error>

namespace vantrel::update {

// Called for every entry: its path, its own status (symbolic links not followed) and, when the
// entry could not be examined or its directory not be read, the error. Returning false stops
// the walk.
using WalkVisitor =
    std::function<bool(const std::filesystem::path& path,
                       const std::filesystem::file_status& status, const std::error_code& error)>;

// False when a visitor stopped the walk.
bool walkLexical(const std::filesystem::path& root, const WalkVisitor& visit);

}  // namespace vantrel::update
