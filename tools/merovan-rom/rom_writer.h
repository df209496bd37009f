// ROM files made from a description: for tests, benchmarks, fuzz seeds and the demo, so that
// every kind of file and every damaged shape is a row of a table rather than a stored binary.
//
// A ROM file is "BIN:", a 32-bit value, then records (4-byte load address, 2 opaque bytes,
// 16-bit data length, data), all numbers big-endian. The first record's address tells the kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace merovan::rom {

using Bytes = std::vector<std::uint8_t>;

struct RomLayout {
  std::uint32_t value = 0x01020304;     // stored at offset 4, passed on in the begin command
  std::uint32_t firstAddress = 0;       // load address of the first record: the file's kind
  std::size_t records = 1;              // number of records, back to back in address order
  std::size_t recordSize = 32;          // data bytes of each record
  std::uint16_t opaque = 0x0100;        // the 2 bytes after each address
  // Placed at the start of the first record's data ("VER:1.02", say).
  std::string firstRecordText;
  // Placed at the start of the last record's data (or after firstRecordText when there is one
  // record): "VERSION V2.05 BUILT WITH XCOMPILER 4.1 %3A", say.
  std::string markText;
};

// `records` records of `recordSize` filler bytes each, the first at `firstAddress`; no texts.
RomLayout plain_rom(std::uint32_t firstAddress, std::size_t records, std::size_t recordSize);

// The file's bytes. Each text is followed by a zero byte, as a text a tool writes into a ROM
// image is. A record whose text does not fit grows to hold it; every other data byte
// is a non-printable filler that differs from record to record, so the filler never forms a
// mark and a copy that loses or moves bytes shows.
Bytes rom_bytes(const RomLayout& layout);

// The payloads of the commands that download a file whose records all hold `recordSize` data
// bytes, as a host sends them: the begin command (the value at offset 4, four zero bytes, 0x02),
// one record command per record (8 header bytes, 0x02, data) and the end command (0x02).
std::vector<Bytes> download_payloads(const Bytes& file, std::size_t recordSize);

// Writes bytes to path; false when the file cannot be written.
bool write_file(const std::string& path, const Bytes& bytes);

}  // namespace merovan::rom
