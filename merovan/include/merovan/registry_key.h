// Registry keys as the library hands them to callers: the handle type, the system's predefined
// root keys, and the registry operations on such handles.
//
// The registry keeps per-user settings ($XDG_CONFIG_HOME/merovan/registry.sqlite) and the
// machine's (MEROVAN_MACHINE_REGISTRY, default /var/lib/merovan/registry.sqlite). Key paths are
// backslash-separated and compared without regard to case. Results are the system's error
// numbers: ERROR_SUCCESS (0), 2 not found, 5 access denied (a key with subkeys, a read-only
// hive), 6 invalid handle, 87 invalid parameter, 234 more data.
#pragma once

#include <cstdint>

#include "merovan/api.h"
#include "merovan/win_types.h"

struct HKEY__;
using HKEY = HKEY__*;  // an open key: a predefined root or a handle that RegCloseKey closes
using LSTATUS = LONG;
using REGSAM = DWORD;

// The predefined roots. HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE have a hive; a call on the
// others fails with ERROR_INVALID_HANDLE. Closing a root does nothing.
inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<std::intptr_t>(
    static_cast<std::int32_t>(0x80000000u)));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<std::intptr_t>(
    static_cast<std::int32_t>(0x80000001u)));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<std::intptr_t>(
    static_cast<std::int32_t>(0x80000002u)));
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(static_cast<std::intptr_t>(
    static_cast<std::int32_t>(0x80000003u)));
inline HKEY const HKEY_CURRENT_CONFIG = reinterpret_cast<HKEY>(static_cast<std::intptr_t>(
    static_cast<std::int32_t>(0x80000005u)));

inline constexpr LSTATUS ERROR_SUCCESS = 0;

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Opens the existing key subKey (null or empty: key itself again) below key.
MEROVAN_API LSTATUS RegOpenKeyExW(HKEY key, const char16_t* subKey, DWORD options, REGSAM access,
                                  HKEY* result);
// Creates the key subKey below key, with any missing keys on the way, or opens it; disposition
// (optional) receives REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY. Class, options, access and
// security are accepted and ignored (every key is non-volatile and fully accessible to its user).
MEROVAN_API LSTATUS RegCreateKeyExW(HKEY key, const char16_t* subKey, DWORD reserved,
                                    char16_t* keyClass, DWORD options, REGSAM access,
                                    const void* security, HKEY* result, DWORD* disposition);
MEROVAN_API LSTATUS RegCloseKey(HKEY key);
// Reads a value (null or empty name: the key's default value). With data null only its type
// and size are reported; a buffer smaller than the value gives 234 with *size set to the size
// needed.
MEROVAN_API LSTATUS RegQueryValueExW(HKEY key, const char16_t* name, DWORD* reserved, DWORD* type,
                                     BYTE* data, DWORD* size);
MEROVAN_API LSTATUS RegSetValueExW(HKEY key, const char16_t* name, DWORD reserved, DWORD type,
                                   const BYTE* data, DWORD size);
MEROVAN_API LSTATUS RegDeleteValueW(HKEY key, const char16_t* name);
// Deletes subKey below key, which must have no subkeys.
MEROVAN_API LSTATUS RegDeleteKeyW(HKEY key, const char16_t* subKey);
