// The registry operations on caller's key handles: thin wrappers over the platform's registry
// that keep the system's argument conventions and error numbers.
#include "merovan/desktop/registry_keys.h"

#include <cstring>
#include <vector>

#include "merovan/desktop/settings_store.h"
#include "merovan/link/wide_text.h"

namespace merovan::desktop {
namespace {

namespace reg = merovan::platform::registry;

// Converts a wide name to the UTF-8 that the platform registry takes.
std::string name_of(const char16_t* text) { return link::utf16_to_utf8(link::wide_view(text)); }

}  // namespace

// The current-user and local-machine roots map to the platform's hive roots. Every other handle,
// other predefined roots included, is looked up as a handle number made by handle_of.
reg::Key key_of(HKEY key) {
  if (key == HKEY_CURRENT_USER) return hive_root(reg::Root::CurrentUser);
  if (key == HKEY_LOCAL_MACHINE) return hive_root(reg::Root::LocalMachine);
  return reg::key_from_handle(reinterpret_cast<std::uintptr_t>(key));
}

// Gives up ownership of key in exchange for a handle number, which RegCloseKey releases.
HKEY handle_of(reg::Key key) {
  return reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(reg::key_to_handle(std::move(key))));
}

}  // namespace merovan::desktop

namespace reg = merovan::platform::registry;
using merovan::desktop::handle_of;
using merovan::desktop::key_of;
using merovan::desktop::name_of;

// The reserved and access arguments are ignored. *result is cleared first, so it is null on every
// failure, and platform status codes pass through unchanged.
LSTATUS RegOpenKeyExW(HKEY key, const char16_t* subKey, DWORD, REGSAM, HKEY* result) {
  if (result == nullptr) return reg::kInvalidParameter;
  *result = nullptr;
  const reg::Key parent = key_of(key);
  if (!parent) return reg::kInvalidHandle;
  reg::Key opened;
  if (const reg::Status s = reg::open_key(parent, name_of(subKey), opened); s != reg::kOk) return s;
  *result = handle_of(std::move(opened));
  return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExW(HKEY key, const char16_t* subKey, DWORD, char16_t*, DWORD, REGSAM,
                        const void*, HKEY* result, DWORD* disposition) {
  // The class, options, access and security arguments are ignored; disposition is written only on
  // success.
  if (result == nullptr) return reg::kInvalidParameter;
  *result = nullptr;
  const reg::Key parent = key_of(key);
  if (!parent) return reg::kInvalidHandle;
  reg::Key created;
  reg::Disposition how{};
  if (const reg::Status s = reg::create_key(parent, name_of(subKey), created, &how); s != reg::kOk)
    return s;
  *result = handle_of(std::move(created));
  if (disposition != nullptr) *disposition = static_cast<DWORD>(how);
  return ERROR_SUCCESS;
}

// The predefined roots are never closed and report success. Any other handle is released, and a
// handle that is not known gives an invalid-handle error.
LSTATUS RegCloseKey(HKEY key) {
  if (key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE ||
      key == HKEY_USERS || key == HKEY_CURRENT_CONFIG)
    return ERROR_SUCCESS;
  return reg::close_key_handle(reinterpret_cast<std::uintptr_t>(key)) ? ERROR_SUCCESS
                                                                       : reg::kInvalidHandle;
}

// Follows the system's size protocol. With size null only the type is reported, and with data null
// *size receives the needed byte count. When the value is longer than *size, *size receives its
// length, data is left alone and kMoreData is returned; for example, a 10-byte value with *size 8
// returns kMoreData and sets *size to 10.
LSTATUS RegQueryValueExW(HKEY key, const char16_t* name, DWORD*, DWORD* type, BYTE* data,
                         DWORD* size) {
  if (data != nullptr && size == nullptr) return reg::kInvalidParameter;
  const reg::Key k = key_of(key);
  if (!k) return reg::kInvalidHandle;
  reg::ValueType stored = reg::kTypeNone;
  std::vector<std::uint8_t> bytes;
  if (const reg::Status s = reg::query_value(k, name_of(name), stored, bytes); s != reg::kOk)
    return s;
  if (type != nullptr) *type = stored;
  if (size == nullptr) return ERROR_SUCCESS;
  const DWORD room = *size;
  *size = static_cast<DWORD>(bytes.size());
  if (data == nullptr) return ERROR_SUCCESS;
  if (bytes.size() > room) return reg::kMoreData;
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  return ERROR_SUCCESS;
}

LSTATUS RegSetValueExW(HKEY key, const char16_t* name, DWORD, DWORD type, const BYTE* data,
                       DWORD size) {
  const reg::Key k = key_of(key);
  if (!k) return reg::kInvalidHandle;
  // The type and bytes go to the platform unchanged.
  return reg::set_value(k, name_of(name), type, data, size);
}

LSTATUS RegDeleteValueW(HKEY key, const char16_t* name) {
  const reg::Key k = key_of(key);
  if (!k) return reg::kInvalidHandle;
  return reg::delete_value(k, name_of(name));
}

LSTATUS RegDeleteKeyW(HKEY key, const char16_t* subKey) {
  const reg::Key k = key_of(key);
  if (!k) return reg::kInvalidHandle;
  // A null or empty subkey is refused, so a key cannot delete itself through this call.
  if (subKey == nullptr || *subKey == u'\0') return reg::kInvalidParameter;
  return reg::delete_key(k, name_of(subKey));
}
