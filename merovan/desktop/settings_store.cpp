// The per-user settings store: properties, protected strings and the last message of each
// dialog, below the settings key of the host program.
#include "merovan/settings_store.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "merovan/desktop/interface_settings.h"
#include "merovan/desktop/settings_store.h"
#include "merovan/link/error_table.h"
#include "merovan/link/wide_format.h"
#include "merovan/link/wide_text.h"
#include "merovan/platform/debugout.h"
#include "merovan/platform/errorinfo.h"
#include "merovan/platform/protect.h"

namespace merovan::desktop {
namespace {

namespace reg = merovan::platform::registry;

// The description handed to protect_data with each protected string's bytes.
constexpr std::u16string_view kProtectedDescription = u"Protected Merovan Data";
// A protected value is read up to this many bytes; a longer stored form does not open.
constexpr std::size_t kProtectedReadLimit = 512;
// The channel dialog name's buffer size in UTF-16 units, given to format_wide as the room it may
// fill.
constexpr std::size_t kChannelNameUnits = 256;

// The platform registry takes value names as UTF-8, so each caller's UTF-16 name is converted
// here.
std::string name_of(const char16_t* text) { return link::utf16_to_utf8(link::wide_view(text)); }

// The bytes of a value read into a caller's buffer of size bytes; false when it does not fit.
bool read_into(const reg::Key& key, std::string_view name, DWORD* type, void* buffer, DWORD size,
               std::size_t* read = nullptr) {
  reg::ValueType stored = reg::kTypeNone;
  std::vector<std::uint8_t> bytes;
  // A key that is not open and a failed query both give false, and buffer, type and read are left
  // untouched.
  if (!key || reg::query_value(key, name, stored, bytes) != reg::kOk) return false;
  // size is the caller's capacity in bytes, so a 10-byte value fails against an 8-byte buffer
  // before anything is written. A null buffer is accepted only for an empty value.
  if (bytes.size() > size || (buffer == nullptr && !bytes.empty())) return false;
  if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
  // type and read are set only once the copy has succeeded.
  if (type != nullptr) *type = stored;
  if (read != nullptr) *read = bytes.size();
  return true;
}

// A string value read into a buffer of size bytes and terminated; false when it does not fit
// with its terminator (a stored value may lack one).
bool read_string(const reg::Key& key, std::string_view name, char16_t* buffer, DWORD size) {
  std::size_t bytes = 0;
  if (!read_into(key, name, nullptr, buffer, size, &bytes)) return false;
  // An odd last byte is not counted: 7 bytes give 3 units.
  const std::size_t units = bytes / 2;
  // A terminator among the units read is enough, and units after it stay in the buffer.
  if (std::find(buffer, buffer + units, u'\0') != buffer + units) return true;
  // An unterminated value needs one unit more: "abc" stored as 6 bytes fails with size 6 and is
  // terminated with size 8.
  if (units >= size / 2) return false;
  buffer[units] = u'\0';
  return true;
}

void clear_string(char16_t* buffer, DWORD size) {
  // Only a buffer with room for one unit (2 bytes) is emptied.
  if (buffer != nullptr && size >= 2) buffer[0] = u'\0';
}

std::u16string channel_dialog(const char16_t* dialog, CHANNEL channel) {
  char16_t name[kChannelNameUnits];
  // Channels are numbered from 1 in the name: channel 0 of "Send" gives "Send\Channel 1", a nested
  // key below Dialogs once it passes through dialog_key.
  link::format_wide(name, kChannelNameUnits, u"%s\\Channel %d", dialog,
                    static_cast<int>(channel) + 1);
  return name;
}

void publish(const std::string& text);

// Writes one value under the settings key.
HRESULT save_value(const char16_t* name, reg::ValueType type, const void* data, std::size_t size) {
  const reg::Key key = open_settings_key(nullptr);
  // Both failures, of opening the key and of the write, go through write_failed, so a reason the
  // registry recorded reaches the thread's error record.
  if (!key || reg::set_value(key, name_of(name), type, data, size) != reg::kOk)
    return write_failed();
  return S_OK;
}

HRESULT save_last_message(std::u16string_view dialog, const void* data, DWORD size) {
  // dialog_key creates the dialog key when it is missing, so the first save for a dialog makes its
  // key.
  const reg::Key key = dialog_key(dialog);
  if (!key || reg::set_binary(key, "LastMessage", data, size) != reg::kOk) return write_failed();
  return S_OK;
}

HRESULT load_last_message(std::u16string_view dialog, void* buffer, DWORD size) {
  bool created = false;
  const reg::Key key = dialog_key(dialog, &created);
  // When this load had to create the settings key or the dialog key, there can be nothing in it;
  // the keys it created stay.
  if (!key || created) return E_FAIL;  // nothing was ever saved
  // The stored bytes must fit size, and their length is not passed back to the caller.
  return read_into(key, "LastMessage", nullptr, buffer, size) ? S_OK : E_FAIL;
}

// Publishes text as the calling thread's error record.
void publish(const std::string& text) {
  // Each call replaces the thread's error record with a new one that carries the library's error
  // GUID and source.
  auto record = std::make_unique<platform::ErrorRecord>();
  record->guid = link::kMerovanErrorGuid;
  record->source = platform::alloc_string(link::kErrorSource);
  record->description = platform::alloc_string(link::utf8_to_utf16(text));
  platform::set_thread_error(std::move(record));
}

// The first protected value in the user's whole hive (every program's settings share the
// user's key), as its key path and name; false when there is none.
bool find_protected_value(const reg::Key& key, const std::string& path, std::string& found) {
  std::vector<std::string> names;
  // This key's values are checked before any subkey is entered, so the first match in enumeration
  // order, depth first, wins.
  if (reg::enum_values(key, names) == reg::kOk) {
    for (const std::string& name : names) {
      reg::ValueType type = reg::kTypeNone;
      std::vector<std::uint8_t> bytes;
      if (reg::query_value(key, name, type, bytes) == reg::kOk && type == reg::kTypeBinary &&
          platform::protect::is_protected_blob(bytes)) {
        // The path "A\B" and the value "P" give "A\B\P".
        found = path + "\\" + name;
        return true;
      }
    }
  }
  // names is refilled with the subkey names. A key whose subkeys cannot be listed ends this branch
  // with false.
  if (reg::enum_subkeys(key, names) != reg::kOk) return false;
  for (const std::string& name : names) {
    reg::Key sub;
    if (reg::open_key(key, name, sub) == reg::kOk &&
        find_protected_value(sub, path.empty() ? name : path + "\\" + name, found))
      return true;
  }
  return false;
}

// Makes sure the user's key is there for a protected value about to be saved: a missing key is
// made only while no protected value exists that a new key would make unreadable.
bool key_for_saving(const std::string& value) {
  namespace protect = platform::protect;
  const std::string key_file = protect::key_file_path();
  const std::string refused = "the protected value \"" + value + "\" was not saved: ";
  std::string why;
  switch (protect::key_state(&why)) {
    case protect::KeyState::Ready:
      // A usable key needs no search of the hive.
      return true;
    case protect::KeyState::Refused:
      report_settings_problem(refused + "the key file " + key_file + " is refused (it " + why +
                              ")");
      return false;
    case protect::KeyState::Missing:
      break;
  }
  std::string orphan;
  // The whole current-user hive is searched. Any protected value found blocks making a key,
  // because a new key would not open values sealed with the old one.
  if (find_protected_value(hive_root(reg::Root::CurrentUser), "", orphan)) {
    report_settings_problem(refused + "the key file " + key_file +
                            " is missing, and protected values saved with it exist (" + orphan +
                            "); a new key would leave them unreadable. Restore the key file, or "
                            "delete those values first");
    return false;
  }
  // A key is made only when no protected value exists, and failing to make it refuses the save as
  // well.
  if (!protect::create_key()) {
    report_settings_problem(refused + "the key file " + key_file + " could not be created");
    return false;
  }
  return true;
}

// Why a protected value could not be opened, for the user.
void report_unreadable(const std::string& value) {
  namespace protect = platform::protect;
  const std::string key_file = protect::key_file_path();
  const std::string what = "the protected value \"" + value + "\" cannot be read: ";
  std::string why;
  // The message depends on the key file's state when the read failed; with the key ready, the
  // value itself is blamed.
  switch (protect::key_state(&why)) {
    case protect::KeyState::Missing:
      report_settings_problem(what + "the key file " + key_file +
                              " is missing; restore it to read the values protected with it");
      break;
    case protect::KeyState::Refused:
      report_settings_problem(what + "the key file " + key_file + " is refused (it " + why +
                              ")");
      break;
    case protect::KeyState::Ready:
      report_settings_problem(what + "it was not protected with this user's key, or it was "
                              "altered");
      break;
  }
}

}  // namespace

void report_settings_problem(const std::string& text) {
  platform::debug_output("settings: " + text + "\n");
  publish(text);
}

HRESULT write_failed() {
  // A pending hive problem is taken from the registry. Only a non-empty one replaces the thread's
  // error record, so an earlier record stays when the registry gave no reason.
  if (std::string problem = reg::take_hive_problem(); !problem.empty()) publish(problem);
  return E_FAIL;
}

reg::Key hive_root(reg::Root hive) {
  reg::Key root = reg::Key::root(hive);
  // The root is returned even when a problem was published.
  if (std::string problem = reg::take_hive_problem(); !problem.empty()) publish(problem);
  return root;
}

std::vector<std::uint8_t> utf16le_bytes(std::u16string_view text, bool terminated) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve((text.size() + 1) * 2);
  for (char16_t unit : text) {
    // Low byte first: u"A" (0x0041) gives 41 00, followed by 00 00 when terminated; the reserve
    // leaves room for that terminator.
    bytes.push_back(static_cast<std::uint8_t>(unit));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  if (terminated) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

std::u16string utf16le_text(std::span<const std::uint8_t> bytes) {
  std::u16string text;
  text.reserve(bytes.size() / 2);
  // No terminator is added or removed: a stored terminator becomes a u'\0' unit in the text, and 5
  // bytes give 2 units.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  return text;
}

std::u16string dialog_name(std::u16string_view title) {
  const std::size_t open = title.find(u'(');
  if (open == std::u16string_view::npos || title.find(u';', open) == std::u16string_view::npos)
    return std::u16string(title);
  // "Settings (a; b)" has '(' at 9 and is cut to its first 8 units, "Settings". "Settings (a)" has
  // no ';' and stays whole.
  return std::u16string(title.substr(0, open == 0 ? 0 : open - 1));
}

reg::Key dialog_key(std::u16string_view name, bool* created) {
  reg::Disposition settings{};
  reg::Disposition dialog{};
  const reg::Key parent = open_settings_key(&settings);
  reg::Key key;
  if (!parent ||
      reg::create_key(parent, "Dialogs\\" + link::utf16_to_utf8(name), key, &dialog) != reg::kOk)
    return reg::Key{};
  // created is left unwritten when creation fails. It is true when either key is new, so a fresh
  // settings key also counts as nothing saved.
  if (created != nullptr)
    *created = settings == reg::Disposition::CreatedNew || dialog == reg::Disposition::CreatedNew;
  return key;
}

}  // namespace merovan::desktop

namespace reg = merovan::platform::registry;
namespace desktop = merovan::desktop;
using merovan::link::wide_view;

HRESULT SaveProperty(const char16_t* name, DWORD type, const void* data, DWORD size) {
  return desktop::save_value(name, type, data, size);
}

HRESULT LoadProperty(const char16_t* name, DWORD* type, void* buffer, DWORD size) {
  const reg::Key key = desktop::open_settings_key(nullptr);
  // Only the user's settings key is read here, with no machine-wide fallback, and a value larger
  // than size fails.
  return desktop::read_into(key, desktop::name_of(name), type, buffer, size) ? S_OK : E_FAIL;
}

HRESULT SaveStringProperty(const char16_t* name, const char16_t* value) {
  // The terminator is stored too, so "ab" is saved as 6 bytes.
  const std::vector<std::uint8_t> bytes = desktop::utf16le_bytes(wide_view(value), true);
  return desktop::save_value(name, reg::kTypeString, bytes.data(), bytes.size());
}

HRESULT LoadStringProperty(const char16_t* name, char16_t* buffer, DWORD size) {
  desktop::clear_string(buffer, size);
  // size is in bytes, and below 2 there is no room even for a terminator.
  if (buffer == nullptr || size < 2) return E_FAIL;
  const std::string value = desktop::name_of(name);
  // The user's value wins; the machine hive's key for the program is read only when that value is
  // missing or does not fit.
  if (desktop::read_string(desktop::open_settings_key(nullptr), value, buffer, size)) return S_OK;
  reg::Key machine;
  if (reg::open_key(desktop::hive_root(reg::Root::LocalMachine),
                    "software\\Kelderan\\" + desktop::program_name(), machine) == reg::kOk &&
      desktop::read_string(machine, value, buffer, size))
    return S_OK;
  // read_string may have copied bytes before failing its terminator check, so the buffer is
  // emptied again.
  desktop::clear_string(buffer, size);
  return E_FAIL;
}

HRESULT SaveProtectedStringProperty(const char16_t* name, const char16_t* value) {
  // The key file is settled before anything is sealed, so a refused key saves nothing.
  if (!desktop::key_for_saving(desktop::name_of(name))) return E_FAIL;
  std::vector<std::uint8_t> plain = desktop::utf16le_bytes(wide_view(value), true);
  std::vector<std::uint8_t> blob;
  const bool sealed =
      merovan::platform::protect::protect_data(plain, desktop::kProtectedDescription, blob);
  // The plain bytes are zeroed whether or not sealing succeeded.
  std::fill(plain.begin(), plain.end(), 0);
  if (!sealed) return E_FAIL;
  // The blob is stored as binary, which is the form find_protected_value looks for.
  return desktop::save_value(name, reg::kTypeBinary, blob.data(), blob.size());
}

HRESULT LoadProtectedStringProperty(const char16_t* name, char16_t* buffer, DWORD size) {
  desktop::clear_string(buffer, size);
  if (buffer == nullptr || size < 2) return E_FAIL;
  const reg::Key key = desktop::open_settings_key(nullptr);
  reg::ValueType type = reg::kTypeNone;
  std::vector<std::uint8_t> blob;
  std::vector<std::uint8_t> plain;
  // A value that is missing or over the read limit fails without a report, unlike one that does
  // not unprotect.
  if (!key || reg::query_value(key, desktop::name_of(name), type, blob) != reg::kOk ||
      blob.size() > desktop::kProtectedReadLimit)
    return E_FAIL;
  if (!merovan::platform::protect::unprotect_data(blob, plain)) {
    desktop::report_unreadable(desktop::name_of(name));
    return E_FAIL;
  }
  std::u16string text = desktop::utf16le_text(plain);
  std::fill(plain.begin(), plain.end(), 0);
  // text.c_str() stops the view at the stored terminator; copy_wide is given the capacity in
  // units, half of size.
  merovan::link::copy_wide(buffer, size / 2, std::u16string_view(text.c_str()));
  std::fill(text.begin(), text.end(), u'\0');
  return S_OK;
}

HRESULT SaveLastMessage(const char16_t* dialog, const void* data, DWORD size) {
  return desktop::save_last_message(wide_view(dialog), data, size);
}

HRESULT LoadLastMessage(const char16_t* dialog, void* buffer, DWORD size) {
  return desktop::load_last_message(wide_view(dialog), buffer, size);
}

HRESULT SaveLastMessageByChannel(const char16_t* dialog, CHANNEL channel, const void* data,
                                 DWORD size) {
  return desktop::save_last_message(desktop::channel_dialog(dialog, channel), data, size);
}

HRESULT LoadLastMessageByChannel(const char16_t* dialog, CHANNEL channel, void* buffer,
                                 DWORD size) {
  return desktop::load_last_message(desktop::channel_dialog(dialog, channel), buffer, size);
}
