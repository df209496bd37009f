// Device codes and instance identifiers. Identifiers are read with the matching rules of the
// C library's scanf family, so that exactly the identifiers the system accepts give a code:
// literal text must match as written, numbers may follow white space, and a serial number
// that does not begin with a digit gives no code.
#include "merovan/coinstaller/device_codes.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <string_view>

#include "merovan/coinstaller/device_lookup.h"
#include "merovan/coinstaller/device_tables.h"
#include "merovan/coinstaller/dialup.h"
#include "merovan/coinstaller/interface_address.h"
#include "merovan/coinstaller/unit_text.h"

namespace merovan::coinstaller {
namespace {

namespace devices = platform::devices;

// The serial texts of kind-0x7F devices: two entries of at most 15 characters.
constexpr std::size_t kSerialTexts = 2;
// A USB serial text longer than this gives no code in UsbCode. EnterSerialText also cuts what it
// stores to this length.
constexpr std::size_t kSerialTextLength = 15;

// One table is shared by the whole process, and the mutex guards both fields. Only the first count
// entries are live; later slots keep old text until they are overwritten.
struct SerialTextTable {
  std::mutex lock;
  std::array<std::string, kSerialTexts> texts;
  std::size_t count = 0;
};

// A function-local static, so the table is built on first use and the same object is returned on
// every later call.
SerialTextTable& serial_texts() {
  static SerialTextTable table;
  return table;
}

// The 1-based index of the text in the table, entered when new; 0 when the table is full.
DWORD EnterSerialText(const std::string& text) {
  SerialTextTable& table = serial_texts();
  std::lock_guard lock(table.lock);
  // Only the live entries are searched, and case is ignored, so "ab12" and "AB12" share one index.
  for (std::size_t i = 0; i < table.count; ++i)
    if (equal_ignoring_case(table.texts[i], text)) return static_cast<DWORD>(i + 1);
  // With both slots in use, a third distinct text gets 0, and UsbCode turns that into code 0.
  if (table.count == kSerialTexts) return 0;
  // The cut changes nothing for texts from UsbCode, which passes at most 15 characters.
  table.texts[table.count] = text.substr(0, kSerialTextLength);
  // The pre-increment makes the result 1-based: the first text entered returns 1, the second
  // returns 2.
  return static_cast<DWORD>(++table.count);
}

std::string StoredSerialText(DWORD index) {
  SerialTextTable& table = serial_texts();
  std::lock_guard lock(table.lock);
  // CodeToDeviceId passes only 1 or 2, which are the table's two slots.
  return table.texts[index - 1];
}

// Reads a string_view from left to right with a cursor, which each method moves past what it
// matched. As in scanf, hex, decimal and word skip leading white space, but literal must match at
// the cursor exactly.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool literal(std::string_view expected) {
    // at_ never passes the end, so substr only clamps; a short remainder compares unequal.
    if (text_.substr(at_, expected.size()) != expected) return false;
    at_ += expected.size();
    return true;
  }
  // Up to `width` hexadecimal digits, at least one.
  bool hex(std::size_t width, std::uint32_t& value) {
    skip_space();
    std::size_t digits = 0;
    value = 0;
    while (digits < width && at_ < text_.size() &&
           std::isxdigit(static_cast<unsigned char>(text_[at_]))) {
      const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text_[at_++])));
      // For example, "2A" gives 0*16+2 = 2, then 2*16+10 = 42.
      value = value * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
      ++digits;
    }
    return digits > 0;
  }
  // A signed decimal number of up to `width` characters (sign included); the value wraps
  // at 32 bits.
  bool decimal(std::uint32_t& value, std::size_t width = std::string_view::npos) {
    skip_space();
    std::size_t used = 0;
    bool negative = false;
    // The sign counts toward width, as it does in scanf, so width 0 takes no sign.
    if (at_ < text_.size() && (text_[at_] == '-' || text_[at_] == '+') && width > 0) {
      negative = text_[at_++] == '-';
      ++used;
    }
    std::size_t digits = 0;
    value = 0;
    // With width 2, "MI_034" reads "03" and leaves "4".
    while (used < width && at_ < text_.size() &&
           std::isdigit(static_cast<unsigned char>(text_[at_]))) {
      value = value * 10 + static_cast<std::uint32_t>(text_[at_++] - '0');
      ++used;
      ++digits;
    }
    // The negation wraps in unsigned arithmetic: "-1" gives 0xFFFFFFFF.
    if (negative) value = 0u - value;
    // A lone sign reads no digits and fails.
    return digits > 0;
  }
  // The characters up to the next white space, at least one.
  bool word(std::string& out) {
    skip_space();
    const std::size_t start = at_;
    while (at_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    out.assign(text_.substr(start, at_ - start));
    return !out.empty();
  }

 private:
  void skip_space() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// "USB\VID_%04x&PID_%04x\": vendor and product of a USB identifier, the scanner left after
// the backslash.
bool scan_usb_prefix(Scanner& scan, std::uint32_t& vendor, std::uint32_t& product) {
  // Matching is case-sensitive, so "Vid_" in place of "VID_" fails. DeviceIdToCode upper-cases the
  // identifier for this reason.
  return scan.literal("USB\\VID_") && scan.hex(4, vendor) && scan.literal("&PID_") &&
         scan.hex(4, product) && scan.literal("\\");
}

MerovanDeviceCode UsbCode(const std::string& id) {
  std::uint32_t vendor = 0, product = 0, serial = 0;
  Scanner scan(id);
  // Every identifier must have decimal digits right after the backslash, including vendor 0x22FD.
  // A serial that begins with a letter therefore gives 0.
  if (!scan_usb_prefix(scan, vendor, product) || !scan.decimal(serial)) return 0;
  if (vendor == 0x22FD) {
    // The scan starts again because the first pass moved past the serial's digits. word then takes
    // the whole serial as text.
    Scanner again(id);
    std::string text;
    if (!scan_usb_prefix(again, vendor, product) || !again.word(text) ||
        text.size() > kSerialTextLength || product != 0x0002)
      return 0;
    const DWORD index = EnterSerialText(text);
    return index == 0 ? 0 : kKindSerialText << 24 | index;
  }
  // Only 24 bits fit beside the kind byte: serial 16777217 (0x1000001) becomes number 1.
  serial &= 0xFFFFFF;
  // Products 0 to 0x17 are their own kind. For example, product 5 with serial 42 gives 0x0500002A.
  if (product <= 0x17) return product << 24 | serial;
  if (product == 0x0801) return kKindUsb0801 << 24 | serial;
  if (product == 0x0901) return kKindUsb0901 << 24 | serial;
  return 0;
}

std::string format(const char* pattern, auto... args) {
  char buffer[300];
  // snprintf cuts output beyond 299 characters and always ends the buffer with a terminator.
  std::snprintf(buffer, sizeof buffer, pattern, args...);
  return buffer;
}

bool present(const std::string& id) { return FindPresentDevice(id, nullptr) != 0; }

}  // namespace

void ResetSerialTextTable() {
  SerialTextTable& table = serial_texts();
  std::lock_guard lock(table.lock);
  // Only count is cleared, so texts entered later overwrite the slots starting from index 1.
  table.count = 0;
}

MerovanDeviceCode DeviceIdToCode(const std::string& instanceId) {
  devices::TreeSnapshot snapshot;
  // Upper-casing lets the case-sensitive literals in UsbCode, and the finds below, match
  // identifiers written in mixed case.
  std::string a = upper(fit_units(instanceId, 200));
  // A function's code is that of its composite device.
  if (a.find("MI_") != std::string::npos) {
    if (auto node = devices::locate(a)) {
      if (auto parent = devices::parent(*node)) a = fit_units(devices::instance_id(*parent), 200);
    }
  }
  std::string enumerator = fit_units(instanceId, 32);
  // find gives npos when there is no backslash, and min then keeps the whole text; "USB\VID_..."
  // gives "USB".
  enumerator.resize(std::min(enumerator.size(), enumerator.find('\\')));

  if (equal_ignoring_case(enumerator, "USB")) return UsbCode(a);
  if (equal_ignoring_case(enumerator, "PCMCIA")) {
    if (a.find("PCMCIA\\KELDERAN_COMPANY") == std::string::npos) return 0;
    const auto last = instanceId.rfind('\\');
    std::uint32_t number = 0;
    // The number comes from the original identifier after its last backslash. Unlike USB, a part
    // without digits still gives a code, with number 0. For example, "...\3" gives 0xFF000003.
    Scanner scan(std::string_view(instanceId).substr(last));
    if (!(scan.literal("\\") && scan.decimal(number))) number = 0;
    return kKindPcCard << 24 | (number & 0xFFFFFF);
  }
  // The PCI device always has number 0, which gives 0xFE000000.
  if (equal_ignoring_case(enumerator, "PCI"))
    return a.find("PCI\\VEN_10B2&DEV_3000") != std::string::npos ? kKindPci << 24 : 0;
  return 0;
}

void CodeToDeviceId(MerovanDeviceCode code, std::string& text) {
  devices::TreeSnapshot snapshot;
  const DWORD kind = DeviceKind(code);
  const DWORD number = DeviceNumber(code);
  text.clear();
  // For a USB kind, the first sibling product that a present device has is taken. When none is
  // present, the kind's own product is used.
  if (kind <= 23) {
    auto candidate = [&](DWORD product) {
      // %012d pads to 12 digits, so kind 0 with number 42 gives
      // "USB\VID_229C&PID_0000\000000000042". UsbCode reads that serial back as 42.
      return format("USB\\VID_229C&PID_%04x\\%012d", product, static_cast<int>(number));
    };
    for (DWORD product : SiblingSearchOrder(kind)) {
      if (present(candidate(product))) {
        text = candidate(product);
        return;
      }
    }
    text = candidate(kind);
  } else if (kind == kKindSerialText && (number == 1 || number == 2)) {
    // Vendor 0x22FD devices are named by their stored serial text, not by a number.
    text = fit_units("USB\\Vid_22FD&Pid_0002\\" + StoredSerialText(number), 256);
  } else if (kind == kKindUsb0801 || kind == kKindUsb0901) {
    auto candidate = [&](DWORD product) {
      return format("USB\\VID_FD95&PID_%04x\\%012d", product, static_cast<int>(number));
    };
    // The kind's own product is tried first; when no device has it, the other product's identifier
    // is used without a check.
    const DWORD own = kind == kKindUsb0901 ? 0x0901 : 0x0801;
    text = candidate(own);
    if (!present(text)) text = candidate(own == 0x0901 ? 0x0801 : 0x0901);
  } else if (kind == kKindPci) {
    text = kPciPattern;
    DeviceNode node;
    // A present PCI device replaces the pattern with its full identifier; otherwise the pattern
    // itself is the answer.
    if (FindPresentDevice(text, &node)) text = fit_units(devices::instance_id(node), 256);
  } else if (kind == kKindPcCard) {
    // A PC Card has no lookup: its identifier is the enumerator joined to the number.
    text = format("%s\\%d", kPcCardEnumerator, static_cast<int>(number));
  }
}

DWORD GetDeviceInterfaceKind(const std::string& instanceId, BOOL checkDialUp) {
  devices::TreeSnapshot snapshot;
  DWORD kind;
  MerovanDeviceCode code;
  if (const auto mi = instanceId.find("MI_"); mi != std::string::npos) {
    Scanner scan(std::string_view(instanceId).substr(mi));
    std::uint32_t function = 0;
    // At most two digits are read after "MI_", so "MI_04" gives function 4.
    const bool scanned = scan.literal("MI_") && scan.decimal(function, 2);
    code = DeviceIdToCode(instanceId);
    // Kinds above 253 (0xFE PCI, 0xFF PC Card) have no function layout, so their function nodes
    // are DEFAULT.
    if (!scanned || code == 0 || DeviceKind(code) > 253)
      kind = DEFAULT;
    else
      kind = CompositeFunctionKind(DeviceKind(code), static_cast<int>(function));
  } else {
    code = DeviceIdToCode(instanceId);
    // A node without "MI_" and without a code gives kNoFunction, whereas a function node without a
    // code gives DEFAULT.
    kind = code == 0 ? kNoFunction : SingleNodeKind(DeviceKind(code));
  }
  // Only the exact value 1 turns the check on; other nonzero values leave SERIALHOST unchanged.
  if (checkDialUp == 1 && kind == SERIALHOST) {
    std::string port;
    if (GetMerovanInterfaceAddress(code, SERIALHOST, &port, 64) == 0 &&
        FindRasConnectionForPort(port, nullptr) == 0)
      kind = PPP;
  }
  return kind;
}

const char16_t* GetInterfaceKindName(DWORD kind) {
  // The kinds are single bits, so a combination such as 3 matches no case and gives "UNKNOWN".
  switch (kind) {
    case DEFAULT:
      return u"DEFAULT";
    case SERIALHOST:
      return u"SERIALHOST";
    case SERIALCH1:
      return u"SERIALCH1";
    case SERIALCH2:
      return u"SERIALCH2";
    case SERIALDEBUG:
      return u"SERIALDEBUG";
    case NETWORK:
      return u"NETWORK";
    case PPP:
      return u"PPP";
    default:
      return u"UNKNOWN";
  }
}

}  // namespace merovan::coinstaller
