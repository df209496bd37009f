// Reading a ROM file record by record, for the download procedures. A file that ends inside a
// record, or holds a record longer than one frame can carry, is corrupt: nothing of it is read
// past its end and no record is cut short.
#include <cstdio>

#include "merovan/link/rom_file.h"
#include "merovan/link/wide_text.h"

namespace merovan::link {
namespace {
constexpr std::size_t kReadBufferSize = 64 * 1024;
}  // namespace

RomFile open_rom_file(const char16_t* path) {
  if (path == nullptr || *path == u'\0') return nullptr;
  const std::string name = utf16_to_utf8(path);
  RomFile file(std::fopen(name.c_str(), "rb"));
  // Records are read a few hundred bytes at a time: a larger buffer saves read calls.
  if (file) std::setvbuf(file.get(), nullptr, _IOFBF, kReadBufferSize);
  return file;
}

long rom_file_size(std::FILE* file) {
  if (std::fseek(file, 0, SEEK_END) != 0) return -1;
  const long size = std::ftell(file);
  std::rewind(file);
  return size;
}

bool RomRecordReader::read_file_header(std::array<BYTE, kRomFileHeaderSize>& header) {
  return std::fread(header.data(), 1, header.size(), file_) == header.size();
}

RomRecordReader::Next RomRecordReader::next(std::array<BYTE, kRomRecordHeaderSize>& header,
                                            std::vector<BYTE>& out, std::size_t at) {
  const std::size_t got = std::fread(header.data(), 1, header.size(), file_);
  if (got == 0) return Next::end;
  // A file that ends inside a record header has lost the rest of that record.
  if (got < header.size()) return Next::corrupt;
  const std::size_t length = static_cast<std::size_t>(header[6] << 8 | header[7]);
  if (length > kMaxRecordData) return Next::corrupt;
  out.resize(at + length);
  if (length != 0 && std::fread(out.data() + at, 1, length, file_) != length) return Next::corrupt;
  return Next::record;
}

}  // namespace merovan::link
