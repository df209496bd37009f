// Extraction of an uploaded firmware bundle (plain or bzip2-compressed tar) into the
// extraction directory, streamed from the saved bundle file.
//
// The extractor creates missing directories, never overwrites (an archive that holds one path
// twice fails), and refuses entries with ".." components, absolute paths and anything that
// would be written through a symbolic link. Entry names are handed to libarchive relative to
// the current directory, so that its absolute-path refusal can stay on; the destination must
// therefore lie below the current directory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "utils/error.h"

namespace vantrel::update {

enum class ArchiveFormat { Tar, TarBzip2 };

// The format selected by the file name's ending: "tar" (no dot needed) first, then "tar.bz2".
std::optional<ArchiveFormat> archiveFormatFor(const std::string& filename);

utils::MaybeError extractBundle(const std::filesystem::path& archive, ArchiveFormat format,
                                const std::filesystem::path& destination);

}  // namespace vantrel::update
