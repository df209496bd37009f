/*
 * Converts between the raw 256-byte EEPROM image and the EEPROM message. decodeEeprom reads every
 * field from fixed offsets, while applyMode, storeSerialNumber and applyCompatibility each change
 * one field in place and leave all other bytes as they were, so a caller can read an image, edit
 * it and write it back whole.
 */
#include "eeprom_image.h"

namespace vantrel::update {
namespace {

constexpr std::size_t kModeOffset = 0;
constexpr std::size_t kSerialOffset = 1;
constexpr std::size_t kCompatibilityOffset = 121;
constexpr std::size_t kMacOffset = 250;
constexpr std::size_t kNumberLength = 6;

std::uint64_t readBigEndian48(const EepromImage& image, std::size_t offset) {
  std::uint64_t value = 0;
  // Each step shifts one byte left, so the first byte ends up most significant: bytes 00 00 00 00
  // 01 02 give 0x0102 = 258.
  for (std::size_t i = 0; i < kNumberLength; ++i) value = (value << 8) | image[offset + i];
  return value;
}

}  // namespace

service::EEPROM decodeEeprom(const EepromImage& image) {
  service::EEPROM eeprom;
  // Both 0x00 and 0xFF decode as USE_DEFAULT; any other byte above 0x02 decodes as INVALID.
  switch (image[kModeOffset]) {
    case 0x00:
    case 0xFF:
      eeprom.set_mode(service::EEPROM::USE_DEFAULT);
      break;
    case 0x01:
      eeprom.set_mode(service::EEPROM::USE_SERIAL);
      break;
    case 0x02:
      eeprom.set_mode(service::EEPROM::USE_VENDOR);
      break;
    default:
      eeprom.set_mode(service::EEPROM::INVALID);
      break;
  }
  eeprom.set_serialnumber(readBigEndian48(image, kSerialOffset));
  const std::uint64_t mac = readBigEndian48(image, kMacOffset);
  eeprom.set_macaddress(mac);
  // Inverted sense: a clear bit 0 decodes as tuc true, matching what applyCompatibility writes.
  eeprom.mutable_compatibilitycontrolregister()->set_tuc((image[kCompatibilityOffset] & 0x01) == 0);
  // The image has no vendor identifier of its own; the MAC address stands for it.
  eeprom.set_vendorid(mac);
  return eeprom;
}

void applyMode(EepromImage& image, int mode) {
  switch (mode) {
    case service::EEPROM::IGNORE:
      return;
    case service::EEPROM::USE_SERIAL:
      image[kModeOffset] = 0x01;
      return;
    case service::EEPROM::USE_VENDOR:
      image[kModeOffset] = 0x02;
      return;
    // USE_DEFAULT and INVALID land here, so the written byte decodes back as USE_DEFAULT.
    default:
      image[kModeOffset] = 0x00;
      return;
  }
}

void storeSerialNumber(EepromImage& image, std::uint64_t serialNumber) {
  for (std::size_t i = 0; i < kNumberLength; ++i)
    image[kSerialOffset + i] =
        static_cast<std::uint8_t>(serialNumber >> (8 * (kNumberLength - 1 - i)));
}

void applyCompatibility(EepromImage& image, bool tuc) {
  if (tuc)
    image[kCompatibilityOffset] = static_cast<std::uint8_t>(image[kCompatibilityOffset] & ~0x01);
  else
    image[kCompatibilityOffset] = static_cast<std::uint8_t>(image[kCompatibilityOffset] | 0x01);
}

std::string formatBytes(std::string_view bytes) {
  std::string text = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) text += ' ';
    // The cast makes bytes above 127 print as 128 to 255 rather than negative.
    text += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  return text + "]";
}

}  // namespace vantrel::update
