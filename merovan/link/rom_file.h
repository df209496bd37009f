// ROM files inside the library: the kind table, the description GetIMPInfo gives, and the reader
// that walks a file's records for a download. All of it works on an open C stream, so that
// memory streams can stand in for files.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "merovan/download.h"
#include "merovan/frame.h"
#include "merovan/win_types.h"

namespace merovan::link {

inline constexpr std::size_t kRomFileHeaderSize = 8;    // "BIN:" and a 32-bit value
inline constexpr std::size_t kRomRecordHeaderSize = 8;  // address, 2 opaque bytes, length
inline constexpr DWORD kRomNoAddress = 0xFFFFFFFF;      // a first record at this address: no ROM

// A ROM file's kind and its kind name, from the first record's load address.
struct RomKind {
  DWORD kind;
  const char16_t* name;
};
RomKind rom_kind(DWORD loadAddress);

// GetIMPInfo on an open stream (read from its start).
int describe_rom(std::FILE* file, tagIMPINFO* info);

// A ROM file opened for binary reading (path in UTF-16); null when it cannot be opened.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using RomFile = std::unique_ptr<std::FILE, FileCloser>;
RomFile open_rom_file(const char16_t* path);

// The file's size in bytes, -1 when it cannot be told. The read position is left at the start.
long rom_file_size(std::FILE* file);

// One record: its 8 header bytes as stored and its data.
struct RomRecord {
  std::array<BYTE, kRomRecordHeaderSize> header{};
  std::vector<BYTE> data;  // reused from record to record
};

// Walks a ROM file from its start: the file header, then one record at a time.
class RomRecordReader {
 public:
  explicit RomRecordReader(std::FILE* file) : file_(file) {}

  // The 8-byte file header; false when the file is shorter.
  bool read_file_header(std::array<BYTE, kRomFileHeaderSize>& header);

  enum class Next {
    record,   // `record` holds the next record
    end,      // the file ended after a whole record (or after the file header)
    corrupt,  // the file ends inside a record, or a record is too long for a frame
  };
  Next next(RomRecord& record) { return next(record.header, record.data, 0); }
  // The same with the data read into `out` from offset `at` on (out is resized to at + n), so
  // that a caller can read a record straight into the frame that carries it.
  Next next(std::array<BYTE, kRomRecordHeaderSize>& header, std::vector<BYTE>& out, std::size_t at);

  // Data bytes of the largest record that one record command can carry.
  static constexpr std::size_t kMaxRecordData = kLimpMaxPayload - kRomRecordHeaderSize - 1;

 private:
  std::FILE* file_;
};

}  // namespace merovan::link
