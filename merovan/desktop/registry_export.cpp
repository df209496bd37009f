// Removing and exporting the settings: RegDelnode, DeleteSettings and ExportSettings.
//
// ExportSettings writes what the system's registry editor writes for an ANSI export of the key
// (REGEDIT4): the header line, then each key in brackets followed by its values, keys in
// depth-first order, a blank line after each key, CRLF line ends and Windows-1252 text. No name
// or value adds a line: strings that hold a line break are written as hex(1), and line breaks in
// names as "?". Types without a form of their own are "hex(<type in hexadecimal>):".
#include <cstdio>
#include <string>
#include <vector>

#include "merovan/desktop/registry_keys.h"
#include "merovan/desktop/settings_store.h"
#include "merovan/link/wide_text.h"
#include "merovan/settings_store.h"

namespace merovan::desktop {
namespace {

namespace reg = merovan::platform::registry;

constexpr std::size_t kPathUnits = 520;
constexpr std::size_t kSubkeyUnits = 260;
constexpr const char* kExportRoot = "HKEY_CURRENT_USER\\Software\\Kelderan\\MerovanWin";
// A hex line that has passed this many columns goes on after a backslash on the next line, so no
// line is longer than 80 columns.
constexpr std::size_t kHexLineColumns = 76;

void print(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

std::u16string cut(std::u16string text, std::size_t units) {
  if (text.size() > units) text.resize(units);
  return text;
}

BOOL delete_node(const reg::Key& root, std::u16string& path) {
  const std::string narrow = link::utf16_to_utf8(path);
  if (reg::delete_key(root, narrow) == reg::kOk) return TRUE;
  reg::Key key;
  const reg::Status opened = reg::open_key(root, narrow, key);
  if (opened == reg::kNotFound) {
    print("Key not found.\n");
    return TRUE;
  }
  if (opened != reg::kOk) {
    print("Error opening key.\n");
    return FALSE;
  }
  if (path.empty() || path.back() != u'\\') path = cut(path + u'\\', kPathUnits - 1);
  const std::size_t base = path.size();
  std::vector<std::string> names;
  std::u16string previous;
  while (reg::enum_subkeys(key, names) == reg::kOk && !names.empty()) {
    const std::u16string name = cut(link::utf8_to_utf16(names.front()), kSubkeyUnits - 1);
    // A subkey that is still there after it was deleted (its path did not fit) ends the walk
    // instead of being tried for ever.
    if (name == previous) break;
    previous = name;
    path = cut(path.substr(0, base) + name, kPathUnits - 1);
    if (!delete_node(root, path)) break;
  }
  path.resize(base);
  return reg::delete_key(root, link::utf16_to_utf8(path)) == reg::kOk ? TRUE : FALSE;
}

// A name's text in the code page. A line break would end the line, and a reader would take what
// follows for a value of its own; the format has no escape for it in a name, so it is written as
// "?", as the characters the code page lacks are.
std::string name_text(const std::string& utf8) {
  std::string text = link::wide_to_narrow(link::utf8_to_utf16(utf8));
  for (char& c : text)
    if (c == '\r' || c == '\n') c = '?';
  return text;
}

// Text of the export in the code page, with the editor's escapes for quotes and backslashes.
// Strings with line breaks never come here (they are written as hex(1)); names may hold them.
std::string quoted(const std::string& utf8) {
  std::string text = "\"";
  for (char c : name_text(utf8)) {
    if (c == '\\' || c == '"') text += '\\';
    text += c;
  }
  return text + "\"";
}

void append_hex(std::string& out, std::size_t column, const std::vector<std::uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
    if (i + 1 == bytes.size()) break;
    out += ',';
    column += 3;
    if (column > kHexLineColumns) {
      out += "\\\r\n  ";
      column = 2;
    }
  }
}

// One value line: "name"=data.
std::string value_line(const std::string& name, reg::ValueType type,
                       const std::vector<std::uint8_t>& bytes) {
  std::string line = name.empty() ? "@=" : quoted(name) + "=";
  if (type == reg::kTypeString) {
    std::u16string text = utf16le_text(bytes);
    const std::size_t end = text.find(u'\0');
    // A string with a line break, or with more after its terminator, is written as hex(1)
    // (below), which imports as the same string; the quoted form would break the line, or cut
    // the string at its first terminator.
    if (text.find_first_of(u"\r\n") == std::u16string::npos &&
        (end == std::u16string::npos || end + 1 == text.size())) {
      text.resize(std::min(end, text.size()));
      return line + quoted(link::utf16_to_utf8(text)) + "\r\n";
    }
  }
  if (type == reg::kTypeDword && bytes.size() == 4) {
    char number[16];
    std::snprintf(number, sizeof number, "dword:%08x",
                  static_cast<unsigned>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
                                        (static_cast<unsigned>(bytes[3]) << 24)));
    return line + number + "\r\n";
  }
  std::vector<std::uint8_t> data = bytes;
  if (type == reg::kTypeBinary) {
    line += "hex:";
  } else {
    // The type number in hexadecimal, as the editor writes it ("hex(b):" for a 64-bit number).
    char number[16];
    std::snprintf(number, sizeof number, "hex(%x):", static_cast<unsigned>(type));
    line += number;
    // The ANSI export writes the texts of strings, expandable and multi-strings in the code page.
    if (type == reg::kTypeString || type == 2 || type == reg::kTypeMultiString) {
      const std::string narrow = link::wide_to_narrow(utf16le_text(bytes));
      data.assign(narrow.begin(), narrow.end());
    }
  }
  append_hex(line, line.size(), data);
  return line + "\r\n";
}

void export_key(const reg::Key& key, const std::string& path, std::string& out) {
  out += "[" + name_text(path) + "]\r\n";
  std::vector<std::string> names;
  if (reg::enum_values(key, names) == reg::kOk) {
    for (const std::string& name : names) {
      reg::ValueType type = reg::kTypeNone;
      std::vector<std::uint8_t> bytes;
      if (reg::query_value(key, name, type, bytes) == reg::kOk)
        out += value_line(name, type, bytes);
    }
  }
  out += "\r\n";
  std::vector<std::string> subkeys;
  if (reg::enum_subkeys(key, subkeys) != reg::kOk) return;
  for (const std::string& name : subkeys) {
    reg::Key sub;
    if (reg::open_key(key, name, sub) == reg::kOk) export_key(sub, path + "\\" + name, out);
  }
}

}  // namespace
}  // namespace merovan::desktop

namespace desktop = merovan::desktop;
namespace reg = merovan::platform::registry;

BOOL RegDelnode(HKEY root, const char16_t* subKey) {
  std::u16string path = desktop::cut(std::u16string(merovan::link::wide_view(subKey)),
                                     desktop::kPathUnits - 1);
  return desktop::delete_node(desktop::key_of(root), path);
}

HRESULT DeleteSettings() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, u"software\\Kelderan", 0, KEY_ALL_ACCESS, &key) ==
      ERROR_SUCCESS) {
    RegDelnode(key, u"MerovanWin");
    RegCloseKey(key);
  }
  return S_OK;
}

HRESULT ExportSettings(const char16_t* file) {
  reg::Key key;
  if (file == nullptr ||
      reg::open_key(desktop::hive_root(reg::Root::CurrentUser),
                    std::string("Software\\Kelderan\\") + desktop::kFixedProgramName,
                    key) != reg::kOk)
    return S_OK;
  std::string text = "REGEDIT4\r\n\r\n";
  desktop::export_key(key, desktop::kExportRoot, text);
  const std::string path = merovan::link::utf16_to_utf8(merovan::link::wide_view(file));
  if (FILE* out = std::fopen(path.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
  }
  return S_OK;
}
