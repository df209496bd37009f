/*
 * Converts between parsed field records and Python values, in both directions. Reading goes
 * through field_value, which picks a Python form by format code and takes it from the record's
 * number, its text, or the frame bytes that field_bytes finds. Writing goes through stage_value,
 * which checks the value and then either sets the record's value or writes the field's frame
 * bytes. Nested lists and arrays recurse through stage_list. Each record value that changes is
 * first appended to an Undo, so Undo::restore can put the tree back after a failure.
 */
#include "field_values.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "errors.h"
#include "merovan/data_format.h"
#include "merovan/field_text.h"
#include "schemas.h"
#include "wide_text.h"

namespace py = pybind11;

namespace merovan::python {

namespace {

// Indexed by format code, so the order of these names must follow the codes that kind_name
// receives.
const char* const kKindNames[] = {
    "u8",     "u16",       "u32",         "u64",         "s8",         "s16",
    "s32",    "s64",       "date",        "string",      "bcd",        "float",
    "enum",   "fieldlist", "ipaddress",   "ipv6address", "macaddress", "dump",
    "padding", "bitfield", "boolean",     "variablelist", "union",     "derived"};

// Windows-1252 bytes 0x80 to 0x9F; the five the page leaves undefined keep their value.
const char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Appends one byte per character and returns false at the first character the code page cannot
// hold. Bytes already appended stay in out, so callers drop out on false.
bool encode_code_page(std::u16string_view text, std::vector<std::uint8_t>& out) {
  for (char16_t c : text) {
    // These code units are the same as their byte. For example, U+00E9 becomes byte 0xE9.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out.push_back(static_cast<std::uint8_t>(c));
      continue;
    }
    // A reverse lookup: a character found at index k of the table becomes byte 0x80 + k.
    const auto* at = std::find(std::begin(kHighControls), std::end(kHighControls), c);
    if (at == std::end(kHighControls)) return false;
    out.push_back(static_cast<std::uint8_t>(0x80 + (at - std::begin(kHighControls))));
  }
  return true;
}

// A nonzero bitSize marks a bitfield member, except on bcd records, which never count as members.
bool is_member(const PARSEDFIELD* f) { return f->bitSize != 0 && f->kind != FIELD_BCD; }

// Bits of a numeric field: its own width, or a bitfield member's.
unsigned width_of(const PARSEDFIELD* f) {
  // A member's width is capped at 32 bits because its value is held in a 32-bit DWORD.
  if (is_member(f)) return std::min<unsigned>(f->bitSize, 32);
  switch (f->kind) {
    case FIELD_U8:
    case FIELD_S8:
    case FIELD_BOOLEAN:
      return 8;
    case FIELD_U16:
    case FIELD_S16:
      return 16;
    case FIELD_ENUM:
      // Enum width follows the field's byte size, clamped to 1 to 4 bytes. For example, size 2
      // gives 16 bits and size 0 gives 8 bits.
      return 8 * std::clamp<unsigned>(f->size, 1, 4);
    default:
      return 32;
  }
}

bool is_signed(DWORD kind) { return kind == FIELD_S8 || kind == FIELD_S16 || kind == FIELD_S32; }

bool is_number(DWORD kind) {
  return kind == FIELD_U8 || kind == FIELD_U16 || kind == FIELD_U32 || is_signed(kind);
}

// Sign-extends the low width bits. With width 8, 0xFF gives (0xFF ^ 0x80) - 0x80 = 127 - 128 = -1,
// and 0x7F gives 255 - 128 = 127.
std::int64_t signed_value(DWORD value, unsigned width) {
  const std::uint64_t mask = width >= 32 ? 0xFFFFFFFFull : (1ull << width) - 1;
  const std::uint64_t v = value & mask;
  const std::uint64_t sign = 1ull << (width - 1);
  return static_cast<std::int64_t>((v ^ sign)) - static_cast<std::int64_t>(sign);
}

// The bytes a field designates, and how many: a bitfield member's own copy, or frame bytes.
std::pair<const BYTE*, std::size_t> field_bytes(const MessageState& state, PARSEDFIELD* f) {
  // A member's bytes are its own copy, rounded up to whole bytes: 12 bits give 2 bytes.
  if (is_member(f)) return {f->data, (f->bitSize + 7) / 8};
  // Frame bytes are returned only when the whole range lies in the message's frame. Otherwise the
  // result is a null pointer and a length of 0.
  if (f->data != nullptr && state.holds(f->data, f->size)) return {f->data, f->size};
  return {nullptr, 0};
}

std::string path_of(PARSEDFIELD* f) { return field_path(f); }

// Raises a FieldValue error naming the field's path and format, so every message points at the
// offending field.
[[noreturn]] void bad_value(PARSEDFIELD* f, const std::string& why) {
  fail(ErrorKind::FieldValue, "field '" + path_of(f) + "' (" + kind_name(f->kind) + "): " + why);
}

std::string type_name(py::handle value) {
  return py::str(py::type::of(value).attr("__name__")).cast<std::string>();
}

// An integer of the field's width: unsigned, or for the signed formats also negative.
DWORD checked_number(PARSEDFIELD* f, py::handle value, unsigned width) {
  // A Python bool is an int, so callers that must refuse bools check for them before calling this.
  if (!py::isinstance<py::int_>(value)) bad_value(f, "expects an int, not " + type_name(value));
  long long n = 0;
  try {
    n = value.cast<long long>();
  } catch (const py::cast_error&) {
    bad_value(f, "the number is out of range");
  }
  // For width 16 the upper limit is 65535, and signed formats also accept down to -32768. A
  // negative value is stored as its low bits, so -1 becomes 0xFFFF.
  const long long top = width >= 32 ? 0xFFFFFFFFll : (1ll << width) - 1;
  const long long bottom = is_signed(f->kind) ? -(1ll << (width - 1)) : 0;
  if (n < bottom || n > top)
    bad_value(f, std::to_string(n) + " does not fit in " + std::to_string(width) + " bits (" +
                     std::to_string(bottom) + " to " + std::to_string(top) + ")");
  return static_cast<DWORD>(static_cast<std::uint64_t>(n) & static_cast<std::uint64_t>(top));
}

std::u16string text_of(py::handle value) { return to_wide(value.cast<std::string>()); }

BYTE* writable_bytes(MessageState& state, PARSEDFIELD* f, std::size_t n) {
  // Fails for bitfield members, and for fields whose n bytes do not lie in the frame.
  if (is_member(f) || !state.holds(f->data, n))
    bad_value(f, "its bytes cannot be set (a bitfield member of this format)");
  // The record's pointer is const, but the range has just been confirmed to lie in the message's
  // own frame, and that frame is what gets written.
  return const_cast<BYTE*>(f->data);
}

int hex_digit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The digits of a bcd value: with a display pattern, 'Y' takes the value's next digit, 'N'
// stands for a 0 digit (not shown), and any other pattern character must be in the value
// as it stands; without one, the value is all the field's digits.
std::u16string bcd_digits(PARSEDFIELD* f, std::u16string_view value) {
  const std::u16string_view pattern = terminated(f->text, kFieldNameUnits);
  std::u16string digits;
  // With no pattern, exactly two hex digits are needed per byte. A 2-byte field needs 4 digits,
  // such as "0912".
  if (pattern.empty()) {
    for (char16_t c : value) {
      if (hex_digit(c) < 0) bad_value(f, "expects digits only");
      digits.push_back(c);
    }
    if (digits.size() != 2 * f->size)
      bad_value(f, "expects " + std::to_string(2 * f->size) + " digits");
    return digits;
  }
  std::size_t i = 0;
  // For example, pattern "NYY/YY" with value "12/34" gives the digits "01234". Each character of
  // the value must be consumed exactly once.
  for (char16_t p : pattern) {
    if (p == u'N' || p == u'n') {
      digits.push_back(u'0');
    } else if (p == u'Y' || p == u'y') {
      if (i >= value.size() || hex_digit(value[i]) < 0)
        bad_value(f, "expects the form " + to_utf8(pattern) + " (Y a digit)");
      digits.push_back(value[i++]);
    } else {
      if (i >= value.size() || value[i] != p)
        bad_value(f, "expects the form " + to_utf8(pattern) + " (Y a digit)");
      ++i;
    }
  }
  if (i != value.size()) bad_value(f, "expects the form " + to_utf8(pattern) + " (Y a digit)");
  // Fewer digits than the field holds are accepted. The caller zeroes the bytes before write_bcd,
  // so the unused digits stay 0.
  if (digits.size() > 2 * f->size) bad_value(f, "its pattern has more digits than the field holds");
  return digits;
}

void stage_list(MessageState& state, PARSEDFIELD* f, py::handle value, Undo& undo) {
  if (is_array(f)) {
    // str and bytes are sequences in Python, so they are excluded explicitly to keep text from
    // being split into elements.
    if (!py::isinstance<py::sequence>(value) || py::isinstance<py::str>(value) ||
        py::isinstance<py::bytes>(value))
      bad_value(f, "an array takes a list of its elements' values");
    const auto items = py::reinterpret_borrow<py::sequence>(value);
    const std::size_t count = GetFieldCount(f->value.pChildren);
    // The element count is fixed by the tree, so the list must match it exactly. Elements are
    // staged in order, and the first failure stops the loop with the earlier elements already
    // staged.
    if (items.size() != count)
      bad_value(f, "the array has " + std::to_string(count) + " elements, not " +
                       std::to_string(items.size()) + " (its size is set by the schema or its count field)");
    PARSEDFIELD* element = f->value.pChildren;
    for (std::size_t i = 0; i < count; ++i, element = element->next)
      stage_value(state, element, items[i], undo);
    return;
  }
  if (!py::isinstance<py::dict>(value)) bad_value(f, "a field list takes a dict of its fields' values");
  // Only the named members are staged; members not named keep their values. Each name is resolved
  // as a path below this list.
  for (auto item : py::reinterpret_borrow<py::dict>(value)) {
    if (!py::isinstance<py::str>(item.first)) bad_value(f, "field names are str");
    PARSEDFIELD* member = resolve_path(f->value.pChildren, item.first.cast<std::string>(), false);
    stage_value(state, member, item.second, undo);
  }
}

}  // namespace

const char* kind_name(DWORD kind) {
  // Codes past the table's end give "unknown" rather than reading outside it.
  return kind < std::size(kKindNames) ? kKindNames[kind] : "unknown";
}

std::u16string decode_code_page(const std::uint8_t* bytes, std::size_t n) {
  std::u16string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t b = bytes[i];
    // Only bytes 0x80 to 0x9F go through the table; every other byte keeps its value as a code
    // unit.
    out.push_back(b >= 0x80 && b < 0xA0 ? kHighControls[b - 0x80] : static_cast<char16_t>(b));
  }
  return out;
}

py::object field_text(PARSEDFIELD* f) {
  // The buffer is sized in UTF-16 units and passed as a byte count. A 100-byte field gets max(256,
  // 316) = 316 units, and a field list gets 16384 units for its nested text.
  const std::size_t units =
      f->kind == FIELD_FIELDLIST ? 16384 : std::max<std::size_t>(256, 3 * std::size_t{f->size} + 16);
  std::vector<char16_t> buffer(units, 0);
  if (FAILED(GetFieldText(f, buffer.data(), static_cast<std::uint32_t>(units * sizeof(char16_t)))))
    return py::none();
  // The text is cut at the first zero unit, or at the buffer's end if none is found.
  return to_str(terminated(buffer.data(), units));
}

py::object field_number(PARSEDFIELD* f) {
  if (is_number(f->kind)) {
    // Signed formats are widened from their field width, so an s8 holding 0xFF reads as -1.
    if (is_signed(f->kind)) return py::int_(signed_value(f->value.dwValue, width_of(f)));
    return py::int_(f->value.dwValue);
  }
  if (f->kind == FIELD_ENUM || f->kind == FIELD_BOOLEAN || f->kind == FIELD_DERIVED)
    return py::int_(f->value.dwValue);
  return py::none();
}

py::bytes field_raw(const MessageState& state, PARSEDFIELD* f) {
  const auto [p, n] = field_bytes(state, f);
  return py::bytes(reinterpret_cast<const char*>(p), p == nullptr ? 0 : n);
}

py::object field_value(const MessageState& state, PARSEDFIELD* f) {
  switch (f->kind) {
    case FIELD_U8:
    case FIELD_U16:
    case FIELD_U32:
    case FIELD_S8:
    case FIELD_S16:
    case FIELD_S32:
      return field_number(f);
    case FIELD_ENUM:
    case FIELD_DERIVED:
      return to_str(terminated(f->text, kFieldNameUnits));
    case FIELD_BOOLEAN:
      return py::bool_(f->value.dwValue != 0);
    case FIELD_STRING:
    case FIELD_DATE: {
      const auto [p, n] = field_bytes(state, f);
      if (p == nullptr) return py::str("");
      // Text stops at the first zero byte, because the writing side zero-fills the rest of the
      // field.
      const std::size_t used = std::find(p, p + n, 0) - p;
      return to_str(decode_code_page(p, used));
    }
    case FIELD_DUMP: {
      const auto [p, n] = field_bytes(state, f);
      return py::bytes(reinterpret_cast<const char*>(p), p == nullptr ? 0 : n);
    }
    case FIELD_BCD:
    case FIELD_IPADDRESS:
    case FIELD_IPV6ADDRESS:
    case FIELD_MACADDRESS: {
      py::object text = field_text(f);
      if (text.is_none()) return text;
      std::string s = text.cast<std::string>();
      // One pair of surrounding double quotes in the library's text is removed.
      if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
      return py::str(s);
    }
    case FIELD_FIELDLIST: {
      if (is_array(f)) {
        py::list items;
        // Array elements are returned as a list in child order; element names are not used.
        for (PARSEDFIELD* c = f->value.pChildren; c != nullptr; c = c->next)
          items.append(field_value(state, c));
        return items;
      }
      py::dict members;
      for (PARSEDFIELD* c = f->value.pChildren; c != nullptr; c = c->next) {
        py::str key = to_str(base_name(c->name));
        // When several members share a base name, only the first one's value is kept.
        if (!members.contains(key)) members[key] = field_value(state, c);
      }
      return members;
    }
    default:
      return py::none();
  }
}

void Undo::restore(MessageState& state) const {
  // Values are applied newest first, so a record remembered twice ends with its oldest value.
  for (auto it = values.rbegin(); it != values.rend(); ++it) it->first->value = it->second;
  // The frame is copied back only when its size has not changed since the copy was taken.
  if (frame.size() == state.frame.size()) std::memcpy(state.frame.data(), frame.data(), frame.size());
}

void stage_value(MessageState& state, PARSEDFIELD* f, py::handle value, Undo& undo) {
  // Called after validation and just before the assignment, so a rejected value leaves no entry in
  // undo.
  auto remember = [&] { undo.values.emplace_back(f, f->value); };
  switch (f->kind) {
    case FIELD_FIELDLIST:
      stage_list(state, f, value, undo);
      return;
    case FIELD_U8:
    case FIELD_U16:
    case FIELD_U32:
    case FIELD_S8:
    case FIELD_S16:
    case FIELD_S32: {
      // bool is refused here; checked_number would otherwise accept True as 1.
      if (py::isinstance<py::bool_>(value)) bad_value(f, "expects an int, not bool");
      const DWORD n = checked_number(f, value, width_of(f));
      remember();
      f->value.dwValue = n;
      return;
    }
    case FIELD_ENUM: {
      DWORD n = 0;
      if (py::isinstance<py::str>(value)) {
        const std::u16string name = text_of(value);
        const auto entries = enum_entries(state, f);
        const auto it = std::find_if(entries.begin(), entries.end(),
                                     [&](const auto& e) { return e.first == name; });
        if (it == entries.end()) {
          std::string names;
          for (const auto& e : entries) names += (names.empty() ? "" : ", ") + to_utf8(e.first);
          bad_value(f, "no entry named '" + to_utf8(name) + "'" +
                           (names.empty() ? std::string() : " (entries: " + names + ")"));
        }
        n = it->second;
        const unsigned width = width_of(f);
        // An entry's value is checked against the field width. For example, a value of 300 does
        // not fit an 8-bit enum.
        if (width < 32 && n >= (1u << width)) bad_value(f, "the entry's value does not fit the field");
      } else {
        if (py::isinstance<py::bool_>(value)) bad_value(f, "expects an entry name or an int, not bool");
        if (!py::isinstance<py::int_>(value))
          bad_value(f, "expects an entry name or an int, not " + type_name(value));
        n = checked_number(f, value, width_of(f));
      }
      remember();
      f->value.dwValue = n;
      return;
    }
    case FIELD_BOOLEAN: {
      DWORD n = 0;
      if (py::isinstance<py::bool_>(value)) {
        // Beyond bool and the format's texts, ints of the field's width (0 to 255 for 8 bits) are
        // stored as they are.
        n = value.cast<bool>() ? 1 : 0;
      } else if (py::isinstance<py::str>(value)) {
        // The format's two texts (true first), as an instance text may give them.
        const std::u16string text = text_of(value);
        const std::u16string_view texts = terminated(f->text, kFieldNameUnits);
        const std::size_t comma = texts.find(u',');
        // The comparison folds only ASCII letters, so "YES" matches "yes".
        auto same = [](std::u16string_view a, std::u16string_view b) {
          if (a.size() != b.size()) return false;
          for (std::size_t i = 0; i < a.size(); ++i) {
            char16_t x = a[i], y = b[i];
            if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
            if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
            if (x != y) return false;
          }
          return true;
        };
        // Texts such as "on,off" split at the first comma. Without a comma, the defaults are
        // "true" and "false".
        const std::u16string_view on = comma == std::u16string_view::npos ? u"true" : texts.substr(0, comma);
        const std::u16string_view off = comma == std::u16string_view::npos ? u"false" : texts.substr(comma + 1);
        if (same(text, on)) n = 1;
        else if (same(text, off)) n = 0;
        else bad_value(f, "expects a bool, or '" + to_utf8(on) + "' or '" + to_utf8(off) + "'");
      } else {
        n = checked_number(f, value, width_of(f));
      }
      remember();
      f->value.dwValue = n;
      return;
    }
    case FIELD_STRING:
    case FIELD_DATE: {
      // String and date formats write the frame directly rather than the record, so no record
      // value is remembered.
      std::vector<std::uint8_t> bytes;
      if (py::isinstance<py::str>(value)) {
        if (!encode_code_page(text_of(value), bytes))
          bad_value(f, "the text has characters outside Windows-1252");
      } else if (py::isinstance<py::bytes>(value) || py::isinstance<py::bytearray>(value)) {
        const std::string raw = value.cast<std::string>();
        bytes.assign(raw.begin(), raw.end());
      } else {
        bad_value(f, "expects a str, not " + type_name(value));
      }
      if (bytes.size() > f->size)
        bad_value(f, "holds at most " + std::to_string(f->size) + " bytes, not " + std::to_string(bytes.size()));
      BYTE* out = writable_bytes(state, f, f->size);
      // The whole field is zeroed first, so a shorter text is followed by zero bytes.
      std::memset(out, 0, f->size);
      std::memcpy(out, bytes.data(), bytes.size());
      return;
    }
    case FIELD_DUMP: {
      // Any buffer-protocol object is accepted except str, and its length must equal the field
      // size exactly.
      if (py::isinstance<py::str>(value) || !PyObject_CheckBuffer(value.ptr()))
        bad_value(f, "expects bytes, not " + type_name(value));
      const std::vector<std::uint8_t> raw = buffer_bytes(value);
      if (raw.size() != f->size)
        bad_value(f, "takes exactly " + std::to_string(f->size) + " bytes, not " + std::to_string(raw.size()));
      std::memcpy(writable_bytes(state, f, f->size), raw.data(), raw.size());
      return;
    }
    case FIELD_BCD: {
      if (!py::isinstance<py::str>(value)) bad_value(f, "expects a str of digits, not " + type_name(value));
      const std::u16string digits = bcd_digits(f, text_of(value));
      BYTE* out = writable_bytes(state, f, f->size);
      std::memset(out, 0, f->size);
      write_bcd(out, 0, digits.c_str(), static_cast<int>(digits.size()));
      return;
    }
    case FIELD_IPADDRESS:
    case FIELD_IPV6ADDRESS: {
      const bool v6 = f->kind == FIELD_IPV6ADDRESS;
      // A str is parsed directly. An object with a packed attribute is parsed through its str()
      // text.
      const std::string text = py::str(value).cast<std::string>();
      BYTE address[16] = {};
      if (py::isinstance<py::str>(value) || py::hasattr(value, "packed")) {
        if (inet_pton(v6 ? AF_INET6 : AF_INET, text.c_str(), address) != 1)
          bad_value(f, "'" + text + "' is not an " + (v6 ? "IPv6" : "IPv4") + " address");
      } else {
        bad_value(f, "expects an address as str, not " + type_name(value));
      }
      // The member check runs after parsing, so a malformed address is reported before the format
      // limitation.
      if (is_member(f)) bad_value(f, "its bytes cannot be set (a bitfield member of this format)");
      remember();
      // The addresses are stored in the record's value in the network byte order that inet_pton
      // produces.
      if (v6) std::memcpy(f->value.abData, address, 16);
      else std::memcpy(&f->value.dwValue, address, 4);  // frame order
      return;
    }
    case FIELD_MACADDRESS: {
      if (!py::isinstance<py::str>(value)) bad_value(f, "expects a str such as 00:0A:35:00:00:01");
      const std::u16string text = text_of(value);
      BYTE mac[6];
      // The text must be exactly 17 characters, such as "00:0A:35:00:00:01" or
      // "00-0A-35-00-00-01". Each separator may be ':' or '-' independently.
      bool ok = text.size() == 17;
      for (std::size_t i = 0; ok && i < 6; ++i) {
        const int hi = hex_digit(text[3 * i]), lo = hex_digit(text[3 * i + 1]);
        ok = hi >= 0 && lo >= 0 && (i == 5 || text[3 * i + 2] == u':' || text[3 * i + 2] == u'-');
        mac[i] = static_cast<BYTE>(hi << 4 | lo);
      }
      if (!ok) bad_value(f, "expects six two-digit hexadecimal groups separated by ':'");
      std::memcpy(writable_bytes(state, f, 6), mac, 6);
      return;
    }
    case FIELD_DERIVED:
      // bad_value never returns, so these cases do not fall through.
      bad_value(f, "a derived field is computed from other fields");
    case FIELD_PADDING:
      bad_value(f, "padding holds no value");
    default:
      bad_value(f, "the library does not encode fields of this format");
  }
}

}  // namespace merovan::python
