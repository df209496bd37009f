/*
 * Turns a RomLayout into the bytes of a ROM image, splits such an image back into the payloads a
 * host sends to download it, and writes bytes to disk. rom_bytes lays out the header and the
 * contiguous records with the big-endian helpers, and download_payloads walks that same layout at
 * a fixed record stride.
 */
#include "rom_writer.h"

#include <algorithm>
#include <fstream>

namespace merovan::rom {
namespace {

// Writes the most significant byte first, so 0x01020304 becomes 01 02 03 04.
void put32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

}  // namespace

RomLayout plain_rom(std::uint32_t firstAddress, std::size_t records, std::size_t recordSize) {
  RomLayout layout;
  layout.firstAddress = firstAddress;
  layout.records = records;
  layout.recordSize = recordSize;
  return layout;
}

Bytes rom_bytes(const RomLayout& layout) {
  Bytes out{'B', 'I', 'N', ':'};
  put32(out, layout.value);
  std::uint32_t address = layout.firstAddress;
  for (std::size_t r = 0; r < layout.records; ++r) {
    std::string text;
    if (r == 0 && !layout.firstRecordText.empty()) text = layout.firstRecordText + '\0';
    if (r + 1 == layout.records && !layout.markText.empty()) text += layout.markText + '\0';
    // A record grows to hold its text, but the 16-bit length field caps it at 0xFFFF and cuts any
    // longer text. With recordSize 32 and the text "VER:1.02" plus its zero byte (9 bytes), the
    // size stays 32.
    const std::size_t size = std::min<std::size_t>(std::max(layout.recordSize, text.size()), 0xFFFF);
    put32(out, address);
    put16(out, layout.opaque);
    put16(out, static_cast<std::uint16_t>(size));
    for (std::size_t i = 0; i < size; ++i) {
      // Filler bytes 0x80 to 0xFF: spaces when the file is read as text.
      out.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i])
                                    : static_cast<std::uint8_t>(0x80 | ((r * 31 + i * 7) & 0x7F)));
    }
    // Records are contiguous: the next address follows the last data byte and wraps in 32 bits.
    address += static_cast<std::uint32_t>(size);
  }
  return out;
}

std::vector<Bytes> download_payloads(const Bytes& file, std::size_t recordSize) {
  std::vector<Bytes> out;
  out.push_back({file[4], file[5], file[6], file[7], 0, 0, 0, 0, 0x02});
  // Steps by 8 + recordSize, and any bytes after the last whole record are ignored. The begin
  // payload reads bytes 4-7, so the file needs at least 8 bytes.
  for (std::size_t at = 8; at + 8 + recordSize <= file.size(); at += 8 + recordSize) {
    const auto record = file.begin() + static_cast<std::ptrdiff_t>(at);
    Bytes payload(record, record + 8);
    payload.push_back(0x02);
    payload.insert(payload.end(), record + 8, record + 8 + static_cast<std::ptrdiff_t>(recordSize));
    out.push_back(std::move(payload));
  }
  out.push_back({0x02});
  return out;
}

bool write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file.flush());
}

}  // namespace merovan::rom
