/*
 * Reads the tests' built binaries into plain data. elfNeededLibraries walks an ELF64 file's
 * section headers to each dynamic section and collects the DT_NEEDED names from the string table
 * that section links to. readPeImage parses a PE32 file's COFF header, optional header and section
 * table, then its export, import and resource data directories. Every read goes through the
 * bounds-checked at() and cString() helpers, so a truncated or malformed file throws
 * std::runtime_error instead of reading outside the loaded bytes. For PE files the section table
 * must be filled first, because fileOffset turns every relative virtual address into a file offset
 * by searching it, and bytesAt and the resource walk rely on the same table.
 */
#include "binary_images.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vantrel::test {
namespace {

// Loads the whole file through the stream buffer. A file that cannot be opened throws, so callers
// never go on to parse an empty string.
std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

template <typename T>
T at(const std::string& bytes, std::size_t offset) {
  // Written as two comparisons so that offset + sizeof(T) is never computed. With 100 bytes,
  // offset 98 and a 4-byte T gives 100 - 98 = 2 < 4 and throws. Offset 200 fails the first test
  // before the subtraction could wrap.
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T))
    throw std::runtime_error("read past the end of the file");
  T value;
  // memcpy instead of a pointer cast, because offsets inside the file need not be aligned for T.
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

std::string cString(const std::string& bytes, std::size_t offset) {
  if (offset >= bytes.size()) throw std::runtime_error("string past the end of the file");
  // Copies up to the first NUL. c_str() guarantees a terminator after the last byte, so a string
  // that runs to the end of the file stops there.
  return std::string(bytes.c_str() + offset);
}

}  // namespace

std::vector<std::string> elfNeededLibraries(const std::filesystem::path& file) {
  const std::string bytes = readAll(file);
  const auto header = at<Elf64_Ehdr>(bytes, 0);
  // Accepts only the ELF magic with the 64-bit class. The section and dynamic structures read
  // below are the Elf64 layouts.
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
    throw std::runtime_error("not an ELF64 file");
  std::vector<Elf64_Shdr> sections;
  // Header i sits at e_shoff + i × 64. With e_shoff 0x1000, header 3 is read at 0x10C0.
  for (unsigned i = 0; i < header.e_shnum; ++i)
    sections.push_back(at<Elf64_Shdr>(bytes, header.e_shoff + i * sizeof(Elf64_Shdr)));
  std::vector<std::string> needed;
  for (const Elf64_Shdr& section : sections) {
    if (section.sh_type != SHT_DYNAMIC) continue;
    // A dynamic section's sh_link is the index of its string table. at() throws if the index is
    // out of range.
    const Elf64_Shdr& strings = sections.at(section.sh_link);
    for (std::size_t offset = section.sh_offset; offset < section.sh_offset + section.sh_size;
         offset += sizeof(Elf64_Dyn)) {
      const auto entry = at<Elf64_Dyn>(bytes, offset);
      // DT_NULL ends the array, so any padding after it within sh_size is never read.
      if (entry.d_tag == DT_NULL) break;
      // The d_val of a DT_NEEDED entry is an offset into the linked string table. The name
      // therefore starts at that table's file offset plus d_val.
      if (entry.d_tag == DT_NEEDED)
        needed.push_back(cString(bytes, strings.sh_offset + entry.d_un.d_val));
    }
  }
  return needed;
}

namespace {

// Uses the first section whose range holds the address. The range reaches the larger of the
// virtual and raw sizes. Example: a section at rva 0x1000 with file offset 0x400 maps rva 0x1234
// to 0x634.
std::uint32_t fileOffset(const PeImage& image, std::uint32_t rva) {
  for (const auto& section : image.sections)
    if (rva >= section.rva && rva < section.rva + std::max(section.size, section.rawSize))
      return section.offset + (rva - section.rva);
  throw std::runtime_error("address outside every section");
}

// Resource directory: type -> name -> language -> data. Only numeric identifiers are named.
void readResources(PeImage& image, std::uint32_t base, std::uint32_t directory, int level,
                   const std::string& path) {
  const std::string& bytes = image.file;
  const std::uint32_t offset = fileOffset(image, base + directory);
  // A resource directory is a 16-byte header whose named-entry count is at 12 and numbered-entry
  // count at 14. It is followed by one 8-byte entry (identifier, then target) per counted entry.
  const auto named = at<std::uint16_t>(bytes, offset + 12);
  const auto numbered = at<std::uint16_t>(bytes, offset + 14);
  for (unsigned i = 0; i < unsigned(named) + numbered; ++i) {
    const auto id = at<std::uint32_t>(bytes, offset + 16 + i * 8);
    const auto target = at<std::uint32_t>(bytes, offset + 20 + i * 8);
    // A set high bit means the identifier refers to a name string. Every such entry is keyed by
    // the literal "name", so named entries at the same level share one key.
    const std::string name = (id & 0x80000000u) ? "name" : std::to_string(id & 0xFFFF);
    // Level 0 gives the type and level 1 appends "/id". The language level keeps its parent's
    // path, so type 16, id 1 becomes "16/1", and a later language of the same resource overwrites
    // an earlier one.
    const std::string here = level == 0 ? name : level == 1 ? path + "/" + name : path;
    if (target & 0x80000000u) {
      // A set high bit in the target marks a subdirectory. Its offset, like every offset in the
      // tree, is relative to base, the resource directory's RVA.
      readResources(image, base, target & 0x7FFFFFFFu, level + 1, here);
    } else {
      // Data entries hold the data's RVA at 0 and its size at 4. That RVA is an image address, not
      // relative to base, so bytesAt maps it directly.
      const std::uint32_t entry = fileOffset(image, base + target);
      const auto dataRva = at<std::uint32_t>(bytes, entry);
      const auto size = at<std::uint32_t>(bytes, entry + 4);
      image.resources[here] = image.bytesAt(dataRva, size);
    }
  }
}

}  // namespace

std::string PeImage::bytesAt(std::uint32_t rva, std::size_t count) const {
  const std::uint32_t offset = fileOffset(*this, rva);
  // The same two-part test as at(), so offset + count is never formed.
  if (offset > file.size() || file.size() - offset < count)
    throw std::runtime_error("data past the end of the file");
  return file.substr(offset, count);
}

PeImage readPeImage(const std::filesystem::path& path) {
  PeImage image;
  image.file = readAll(path);
  const std::string& bytes = image.file;
  // Both header checks use std::string::compare. It returns nonzero for a file shorter than the
  // magic, and throws std::out_of_range if pe lies past the end.
  if (bytes.compare(0, 2, "MZ") != 0) throw std::runtime_error("no MZ header");
  // The offset of the PE signature is stored at 0x3C of the MZ header.
  const auto pe = at<std::uint32_t>(bytes, 0x3C);
  if (bytes.compare(pe, 4, std::string("PE\0\0", 4)) != 0) throw std::runtime_error("no PE header");
  const std::size_t coff = pe + 4;
  image.machine = at<std::uint16_t>(bytes, coff);
  const auto sectionCount = at<std::uint16_t>(bytes, coff + 2);
  // The COFF header holds the machine at 0, the section count at 2, the optional header's size at
  // 16 and the characteristics at 18.
  const auto optionalSize = at<std::uint16_t>(bytes, coff + 16);
  image.characteristics = at<std::uint16_t>(bytes, coff + 18);
  const std::size_t optional = coff + 20;
  image.magic = at<std::uint16_t>(bytes, optional);
  // Only PE32 is accepted. The fixed offsets below (directory count at 92, directories from 96)
  // are the PE32 optional header layout.
  if (image.magic != 0x10B) throw std::runtime_error("not a PE32 image");
  const auto directoryCount = at<std::uint32_t>(bytes, optional + 92);
  // A directory index beyond the declared count yields {0, 0}. The callers read that as an absent
  // directory.
  const auto directory = [&](unsigned index) -> std::pair<std::uint32_t, std::uint32_t> {
    if (index >= directoryCount) return {0, 0};
    return {at<std::uint32_t>(bytes, optional + 96 + index * 8),
            at<std::uint32_t>(bytes, optional + 100 + index * 8)};
  };
  // The section table follows the optional header by its declared size, not by a fixed length.
  const std::size_t sectionTable = optional + optionalSize;
  for (unsigned i = 0; i < sectionCount; ++i) {
    const std::size_t s = sectionTable + i * 40;
    // Each 40-byte section header has VirtualSize at 8, VirtualAddress at 12, SizeOfRawData at 16
    // and PointerToRawData at 20. They are listed here in Section's order: rva, size, offset,
    // rawSize.
    image.sections.push_back({at<std::uint32_t>(bytes, s + 12), at<std::uint32_t>(bytes, s + 8),
                              at<std::uint32_t>(bytes, s + 20), at<std::uint32_t>(bytes, s + 16)});
  }

  if (const auto [rva, size] = directory(0); rva != 0 && size != 0) {
    const std::uint32_t exports = fileOffset(image, rva);
    // The export directory holds NumberOfNames at 24, AddressOfFunctions at 28, AddressOfNames at
    // 32 and AddressOfNameOrdinals at 36. All three tables are RVAs.
    const auto names = at<std::uint32_t>(bytes, exports + 24);
    const auto functions = at<std::uint32_t>(bytes, exports + 28);
    const auto nameTable = at<std::uint32_t>(bytes, exports + 32);
    const auto ordinals = at<std::uint32_t>(bytes, exports + 36);
    for (unsigned i = 0; i < names; ++i) {
      const std::string name = cString(
          bytes, fileOffset(image, at<std::uint32_t>(bytes, fileOffset(image, nameTable) + i * 4)));
      // The ordinal paired with name i indexes the function table directly, with 4 bytes per
      // function.
      const auto ordinal = at<std::uint16_t>(bytes, fileOffset(image, ordinals) + i * 2);
      image.exports.push_back(name);
      image.exportRvas[name] = at<std::uint32_t>(bytes, fileOffset(image, functions) + ordinal * 4);
    }
  }
  if (const auto [rva, size] = directory(1); rva != 0 && size != 0) {
    // Import descriptors are 20 bytes each: lookup table at 0, DLL name at 12, address table at
    // 16. A descriptor with a zero name ends the list.
    for (std::uint32_t d = fileOffset(image, rva);; d += 20) {
      const auto lookup = at<std::uint32_t>(bytes, d);
      const auto nameRva = at<std::uint32_t>(bytes, d + 12);
      const auto addresses = at<std::uint32_t>(bytes, d + 16);
      if (nameRva == 0) break;
      auto& functions = image.imports[cString(bytes, fileOffset(image, nameRva))];
      // Reads the lookup table when present and otherwise the address table. Each list ends at a
      // zero thunk.
      for (std::uint32_t t = fileOffset(image, lookup != 0 ? lookup : addresses);; t += 4) {
        const auto thunk = at<std::uint32_t>(bytes, t);
        if (thunk == 0) break;
        // A set high bit marks an import by ordinal, kept as "#" plus its low 16 bits. Otherwise
        // the thunk is the RVA of a 2-byte hint followed by the name.
        functions.push_back((thunk & 0x80000000u) ? "#" + std::to_string(thunk & 0xFFFF)
                                                  : cString(bytes, fileOffset(image, thunk) + 2));
      }
    }
  }
  // The resource walk starts at offset 0 of the directory, with the directory's RVA as the base
  // for all its offsets.
  if (const auto [rva, size] = directory(2); rva != 0 && size != 0)
    readResources(image, rva, 0, 0, "");
  return image;
}

}  // namespace vantrel::test
