// ROM files of any content: what GetIMPInfo reports about them, and the record reader's walk
// through them. Neither may read outside the file, report a text longer than its field, or
// claim records the file does not hold.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "merovan/link/rom_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace merovan::link;
  if (size == 0) return 0;
  std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (file == nullptr) return 0;

  tagIMPINFO info{};
  info.mask = IMPINFO_ALL;
  const int described = describe_rom(file, &info);
  if (std::memchr(info.version, '\0', sizeof info.version) == nullptr) __builtin_trap();
  if (std::memchr(info.build, '\0', sizeof info.build) == nullptr) __builtin_trap();
  if (described == 1 && (info.mask & IMPINFO_KIND) != 0) {
    if (info.kindName == nullptr || std::memcmp(data, "BIN:", 4) != 0) __builtin_trap();
    if (rom_kind(info.loadAddress).kind != info.kind) __builtin_trap();
  }
  if ((info.mask & ~IMPINFO_ALL) != 0) __builtin_trap();

  std::rewind(file);
  RomRecordReader reader(file);
  std::array<BYTE, kRomFileHeaderSize> header{};
  if (reader.read_file_header(header)) {
    std::size_t consumed = header.size();
    RomRecord record;
    RomRecordReader::Next next;
    while ((next = reader.next(record)) == RomRecordReader::Next::record) {
      consumed += record.header.size() + record.data.size();
      if (consumed > size || record.data.size() > RomRecordReader::kMaxRecordData) __builtin_trap();
      if (!record.data.empty() &&
          std::memcmp(record.data.data(), data + consumed - record.data.size(), record.data.size()) != 0)
        __builtin_trap();
    }
    // The walk ends cleanly only where the file does.
    if (next == RomRecordReader::Next::end && consumed != size) __builtin_trap();
  }
  std::fclose(file);
  return 0;
}
