// The firmware bundle the benchmarks work on: 64 MiB of pseudo-random but compressible
// content in a few files, written once per run as a tar or tar.bz2 archive.
#pragma once

#include <cstddef>
#include <filesystem>

namespace vantrel::bench {

inline constexpr std::size_t kBundlePayloadBytes = 64u * 1024u * 1024u;

// Writes the archive (bzip2-compressed when the name ends in "bz2") into `file`.
void writeBenchBundle(const std::filesystem::path& file);

// A fresh temporary directory, removed with its content at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vantrel::bench
