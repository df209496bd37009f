// Tar archives (plain or bzip2) written with libarchive for the tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vantrel::test {

struct ArchiveEntry {
  enum class Kind { File, Directory, Symlink };
  std::string path;
  std::string content;  // file content, or the link target of a symlink
  Kind kind = Kind::File;
};

void writeTarArchive(const std::filesystem::path& file, const std::vector<ArchiveEntry>& entries,
                     bool bzip2);

}  // namespace vantrel::test
