/*
 * Explains why a file was refused as a ROM file, using only its first 12 bytes: the file cannot be
 * read, lacks the "BIN:" start, ends too soon, or has a first load address of all 0xFF bytes.
 */
#include "rom_files.h"

#include <array>
#include <cstring>
#include <fstream>

namespace merovan::tool {

std::string rom_problem(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return "cannot be read";
  std::array<char, 12> head{};
  file.read(head.data(), head.size());
  const auto got = static_cast<std::size_t>(file.gcount());
  if (got < 4 || std::memcmp(head.data(), "BIN:", 4) != 0)
    return "not a ROM file (a ROM file starts with \"BIN:\")";
  if (got < head.size()) return "not a ROM file: it ends before its first record";
  // Bytes 8 to 11 are the first load address, and four 0xFF bytes there are reported as erased
  // memory.
  if (std::memcmp(head.data() + 8, "\xFF\xFF\xFF\xFF", 4) == 0)
    return "not a ROM file: its first load address is 0xFFFFFFFF (erased memory)";
  return "not a ROM file";
}

}  // namespace merovan::tool
