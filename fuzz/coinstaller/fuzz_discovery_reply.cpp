// Discovery replies as the network delivers them: a sequence of datagrams from a few senders
// into a small array of records whose first cbSize the input chooses. Each chunk of the input
// is one datagram: a byte for the sender, two for the length (cut to what is left), the bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "merovan/coinstaller/discovery_internal.h"
#include "merovan/discovery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace merovan::coinstaller;
  if (size < 2) return 0;
  constexpr DWORD kCapacity = 3;
  // The array holds the records and nothing more, so any write past it is caught.
  std::vector<tagMVDISCINFOW> records(kCapacity);
  const DWORD cbSize = static_cast<DWORD>(data[0]) * 2 + data[1] % 2;  // 0 to 511
  records[0].cbSize = cbSize;
  DiscoveryRecords target;
  target.records = reinterpret_cast<BYTE*>(records.data());
  target.capacity = kCapacity;
  target.stride = sizeof(tagMVDISCINFOW);
  target.firstCbSize = cbSize;
  target.recordSize = cbSize < sizeof(tagMVDISCINFOW) ? cbSize : sizeof(tagMVDISCINFOW);
  std::size_t at = 2;
  while (at + 3 <= size) {
    const DWORD sender = 0x0100000Au | static_cast<DWORD>(data[at] % 5) << 24;  // 10.0.0.x
    std::size_t length = static_cast<std::size_t>(data[at + 1]) << 8 | data[at + 2];
    at += 3;
    if (length > size - at) length = size - at;
    // A copy of exactly the datagram's length, so a read past its end is caught too.
    std::vector<std::uint8_t> datagram(data + at, data + at + length);
    HandleDiscoveryReply(datagram.data(), datagram.size(), sender, target);
    at += length;
  }
  if (target.found > kCapacity) __builtin_trap();
  return 0;
}
