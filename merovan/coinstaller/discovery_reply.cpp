// What one discovery reply adds to the records. A device is known by the address it sends
// from, so its version reply and its address reply complete one record. The datagram is read
// through a zero-filled copy of fixed size, so a short reply reads zeros where it ends.
#include <algorithm>
#include <array>
#include <cstring>

#include "merovan/coinstaller/coinstaller_texts.h"
#include "merovan/coinstaller/discovery_internal.h"
#include "merovan/coinstaller/discovery_wire.h"
#include "merovan/coinstaller/interface_address.h"
#include "merovan/coinstaller/unit_text.h"
#include "merovan/discovery.h"
#include "merovan/link/wide_text.h"
#include "merovan/log.h"

namespace merovan::coinstaller {
namespace {

using Bytes = std::array<BYTE, wire::kReplyBufferSize>;

// Code-page bytes (up to the first zero) into a wide field, terminated.
template <std::size_t N>
void put_narrow(WCHAR (&field)[N], const Bytes& bytes, std::size_t offset, std::size_t size) {
  const auto* start = reinterpret_cast<const char*>(bytes.data() + offset);
  const std::size_t length = strnlen(start, size);
  link::copy_wide(field, N, link::narrow_to_wide(std::string_view(start, length)));
}

template <std::size_t N>
void put_utf8(WCHAR (&field)[N], const std::string& text) {
  link::copy_wide(field, N, wide(text));
}

// Decimal digits from the offset up to the first other byte; wraps at 32 bits.
DWORD serial_number(const Bytes& bytes) {
  DWORD value = 0;
  for (std::size_t i = wire::kSerialOffset; i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9';
       ++i)
    value = value * 10 + static_cast<DWORD>(bytes[i] - '0');
  return value;
}

}  // namespace

void HandleDiscoveryReply(const BYTE* datagram, std::size_t size, DWORD senderAddress,
                          DiscoveryRecords& records) {
  if (size <= wire::kClassOffset) return;
  Bytes bytes{};
  std::memcpy(bytes.data(), datagram, std::min(size, bytes.size()));
  if (bytes[wire::kClassOffset] != 0) return;

  std::string sender;
  AddressToText(senderAddress, &sender, 16);
  WriteLog(texts::kDetail, texts::kReceivedMessage, wide(sender).c_str(),
           static_cast<DWORD>(bytes[wire::kClassOffset]),
           static_cast<DWORD>(bytes[wire::kCodeOffset]));

  const std::u16string senderWide = wide(sender);
  auto record_at = [&](DWORD i) { return records.records + std::size_t{i} * records.stride; };
  const DWORD known = std::min(records.found, records.capacity);
  DWORD index = known;
  for (DWORD i = 0; i < known; ++i) {
    tagMVDISCINFOW existing;
    std::memcpy(&existing, record_at(i), sizeof existing);
    existing.szAddress[15] = 0;
    if (link::wide_view(existing.szAddress) == senderWide) {
      index = i;
      break;
    }
  }
  const bool added = index == known;
  if (added) {
    if (records.found >= records.capacity) return;  // no room for another device
    index = records.found++;
  }

  tagMVDISCINFOW record{};
  std::memcpy(&record, record_at(index), records.recordSize);
  record.cbSize = records.firstCbSize;
  switch (bytes[wire::kCodeOffset]) {
    case wire::kVersionReplyCode:
      put_utf8(record.szAddress, sender);
      put_narrow(record.szIdentity1, bytes, wire::kIdentity1Offset, wire::kIdentityBytes);
      record.dwSerialNumber = serial_number(bytes);
      put_narrow(record.szIdentity2, bytes, wire::kIdentity2Offset, wire::kIdentityBytes);
      put_narrow(record.szMacAddress, bytes, wire::kMacOffset, wire::kMacBytes);
      break;
    case wire::kAddressReplyCode: {
      put_utf8(record.szAddress, sender);
      std::uint32_t mask = 0;
      std::memcpy(&mask, bytes.data() + wire::kMaskOffset, sizeof mask);
      std::string maskText;
      AddressToText(mask, &maskText, 16);
      put_utf8(record.szSubnetMask, maskText);
      break;
    }
    default:
      if (added) --records.found;
      return;
  }
  std::memcpy(record_at(index), &record, records.recordSize);
}

}  // namespace merovan::coinstaller
