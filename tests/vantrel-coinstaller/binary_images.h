// What the co-installer's built files say about themselves: the libraries an ELF shared
// library needs (its dynamic section), and the headers of a 32-bit Windows DLL (machine,
// exports, imports, resources). Readers for the tests; malformed files throw.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vantrel::test {

// The DT_NEEDED entries of an ELF64 shared library, in order.
std::vector<std::string> elfNeededLibraries(const std::filesystem::path& file);

struct PeImage {
  std::uint16_t machine = 0;          // 0x14C: i386
  std::uint16_t characteristics = 0;  // IMAGE_FILE_DLL is 0x2000
  std::uint16_t magic = 0;            // 0x10B: PE32
  std::vector<std::string> exports;   // by name
  std::map<std::string, std::uint32_t> exportRvas;
  std::map<std::string, std::vector<std::string>> imports;  // DLL -> functions by name
  // Resources as "type/id" (numeric identifiers) -> their bytes.
  std::map<std::string, std::string> resources;
  // The bytes of the image at a relative virtual address.
  std::string bytesAt(std::uint32_t rva, std::size_t count) const;

  std::string file;
  struct Section {
    std::uint32_t rva, size, offset, rawSize;
  };
  std::vector<Section> sections;
};

PeImage readPeImage(const std::filesystem::path& file);

}  // namespace vantrel::test
