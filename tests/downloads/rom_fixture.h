// ROM files for the download tests: written from a layout (or raw bytes) to a temporary file
// named with the process id, removed when the object goes.
#pragma once

#include <string>

#include "rom_writer.h"

namespace merovan::test {

class TempRom {
 public:
  explicit TempRom(const rom::Bytes& bytes);
  explicit TempRom(const rom::RomLayout& layout) : TempRom(rom::rom_bytes(layout)) {}
  ~TempRom();
  TempRom(const TempRom&) = delete;
  TempRom& operator=(const TempRom&) = delete;

  const std::string& path() const { return path_; }
  const std::u16string& widePath() const { return widePath_; }
  const rom::Bytes& bytes() const { return bytes_; }

 private:
  rom::Bytes bytes_;
  std::string path_;
  std::u16string widePath_;
};

// A path in the temporary directory, named with the process id and `tag`, that does not exist.
std::string temp_path(const std::string& tag);

}  // namespace merovan::test
