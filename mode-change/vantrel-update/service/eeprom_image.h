// The device's 256-byte EEPROM image: decoding into the EEPROM message and the edits that a
// write request makes. Offsets: mode byte 0, serial number 1-6 (big-endian), compatibility
// control byte 121 (bit 0 set means TUC off), MAC address 250-255 (big-endian).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "update.pb.h"

namespace vantrel::update {

inline constexpr std::size_t kEepromSize = 256;
using EepromImage = std::array<std::uint8_t, kEepromSize>;

// Serial numbers a write may store; others leave the stored number alone.
inline constexpr std::uint64_t kMinWritableSerial = 1;
inline constexpr std::uint64_t kMaxWritableSerial = 65535;

service::EEPROM decodeEeprom(const EepromImage& image);

// Mode byte: IGNORE keeps it; USE_SERIAL 0x01, USE_VENDOR 0x02, anything else 0x00.
void applyMode(EepromImage& image, int mode);
// Bytes 1 to 6, big-endian.
void storeSerialNumber(EepromImage& image, std::uint64_t serialNumber);
// Bit 0 of byte 121: clear when tuc is true, set when false; other bits stay.
void applyCompatibility(EepromImage& image, bool tuc);

// "[0 1 255 ...]": the bytes as a bracketed list of decimal values.
std::string formatBytes(std::string_view bytes);

}  // namespace vantrel::update
