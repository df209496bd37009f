/*
 * Holds the family's fixed tables and answers lookups on them by device kind, meaning the top byte
 * of a device code. EnumerationPatterns is built once, on its first call. The other functions are
 * plain searches over constant arrays through contains. SiblingSearchOrder tells CodeToDeviceId
 * which products to try. CompositeFunctionKind and SingleNodeKind give GetDeviceInterfaceKind the
 * function of a node.
 */
#include "merovan/coinstaller/device_tables.h"

#include <algorithm>
#include <cstdio>

#include "merovan/coinstaller/device_codes.h"

namespace merovan::coinstaller {
namespace {

// Functions 00, 02, 04 and 06 of the two composite layouts.
constexpr DWORD kFourSerial[] = {SERIALHOST, SERIALCH1, SERIALCH2, SERIALDEBUG};
// An array is indexed by function / 2, so function 02 of a kind in kNetworkAndSerialKinds is
// SERIALHOST.
constexpr DWORD kNetworkAndSerial[] = {NETWORK, SERIALHOST, SERIALCH1, SERIALCH2};
constexpr DWORD kFourSerialKinds[] = {0, 2, 8, 12, 16, 20, kKindUsb0801};
constexpr DWORD kNetworkAndSerialKinds[] = {1, 3, 9, 13, 17, 21, kKindUsb0901};

constexpr DWORD kNetworkNodeKinds[] = {5, 7, 11, 15, 19, 23, kKindUsb0901};
constexpr DWORD kSerialHostNodeKinds[] = {
    0, 4, 6, 10, 14, 18, 22, kKindSerialText, kKindUsb0801, kKindPci, kKindPcCard};
constexpr DWORD kSingleFunctionNetworkKinds[] = {5, 7, 11, 15, 19, 23, 6, 10, 14, 18, 22};

template <std::size_t N>
bool contains(const DWORD (&kinds)[N], DWORD kind) {
  return std::find(std::begin(kinds), std::end(kinds), kind) != std::end(kinds);
}

}  // namespace

const std::vector<std::string>& EnumerationPatterns() {
  static const std::vector<std::string> patterns = [] {
    std::vector<std::string> out;
    // There are 24 patterns for products 0 to 0x17, then five fixed ones, 29 in all. %04X writes
    // product 10 as "Pid_000A".
    for (unsigned product = 0; product <= 0x17; ++product) {
      char text[32];
      std::snprintf(text, sizeof text, "USB\\Vid_229c&Pid_%04X", product);
      out.push_back(text);
    }
    out.push_back(kPcCardEnumerator);
    out.push_back(kPciPattern);
    out.push_back("USB\\Vid_fd95&Pid_0801");
    out.push_back("USB\\Vid_fd95&Pid_0901");
    out.push_back("USB\\Vid_22FD&Pid_0002");
    return out;
  }();
  return patterns;
}

// Groups of four: 0, 1, 4, 5 are searched 1, 0, 5, 4; the pattern repeats every 8 kinds for
// the groups below 8 and every 4 kinds above (8-11, 12-15, ...).
std::vector<DWORD> SiblingSearchOrder(DWORD kind) {
  std::vector<DWORD> order;
  // Products 0801 and 0901 are each searched under the other.
  if (kind == kKindUsb0801 || kind == kKindUsb0901) {
    order = {kind, kind == kKindUsb0801 ? kKindUsb0901 : kKindUsb0801};
    return order;
  }
  // Any other kind above 23 has no siblings.
  if (kind > 23) return {kind};
  DWORD base;
  DWORD members[4];
  if (kind < 8) {
    // Kind 5 gives base 0 and members 1, 0, 5, 4, so its order is 5, 1, 0, 4. Kind 6 gives base 2,
    // so its order is 6, 3, 2, 7.
    base = (kind & 2) ? 2 : 0;  // group 0, 1, 4, 5 or 2, 3, 6, 7
    members[0] = base + 1;
    members[1] = base;
    members[2] = base + 5;
    members[3] = base + 4;
  } else {
    // Kind 13 gives base 12 and members 13, 12, 15, 14, so its order is 13, 12, 15, 14.
    base = kind & ~3u;
    members[0] = base + 1;
    members[1] = base;
    members[2] = base + 3;
    members[3] = base + 2;
  }
  order.push_back(kind);
  for (DWORD member : members)
    if (member != kind) order.push_back(member);
  return order;
}

bool IsUsbKind(DWORD kind) { return kind <= 23 || kind == kKindUsb0901 || kind == kKindUsb0801; }

DWORD CompositeFunctionKind(DWORD kind, int function) {
  // Only the even numbers 0 to 6 have a function; an odd number such as 01 gives DEFAULT.
  if (function < 0 || function > 6 || function % 2 != 0) return DEFAULT;
  if (contains(kFourSerialKinds, kind)) return kFourSerial[function / 2];
  if (contains(kNetworkAndSerialKinds, kind)) return kNetworkAndSerial[function / 2];
  return DEFAULT;
}

DWORD SingleNodeKind(DWORD kind) {
  if (contains(kNetworkNodeKinds, kind)) return NETWORK;
  // The network list is checked first, so kKindUsb0901 is NETWORK even where a kind could be in
  // both lists.
  if (contains(kSerialHostNodeKinds, kind)) return SERIALHOST;
  return kNoFunction;
}

bool IsSingleFunctionNetworkKind(DWORD kind) { return contains(kSingleFunctionNetworkKinds, kind); }

}  // namespace merovan::coinstaller
