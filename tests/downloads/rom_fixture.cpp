/*
 * Gives each test its own temporary file path and keeps ROM bytes written there for the lifetime
 * of a TempRom, which removes the file on destruction.
 */
#include "rom_fixture.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "merovan/link/wide_text.h"

namespace merovan::test {

std::string temp_path(const std::string& tag) {
  // The atomic counter keeps paths distinct across threads, and the process id keeps separate test
  // processes apart.
  static std::atomic<unsigned> counter{0};
  const auto name = "merovan-downloads-" + std::to_string(::getpid()) + "-" +
                    std::to_string(counter++) + "-" + tag;
  return (std::filesystem::temp_directory_path() / name).string();
}

TempRom::TempRom(const rom::Bytes& bytes)
    : bytes_(bytes), path_(temp_path("image.rom")), widePath_(link::utf8_to_utf16(path_)) {
  rom::write_file(path_, bytes_);
}

TempRom::~TempRom() { std::filesystem::remove(path_); }

}  // namespace merovan::test
