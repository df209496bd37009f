// The registry: a persistent, typed key-value store organised as a tree of keys.
//
// Two hives: the current user's (a database under $XDG_CONFIG_HOME, default ~/.config, at
// merovan/registry.sqlite) and the machine's (the file named by MEROVAN_MACHINE_REGISTRY, default
// /var/lib/merovan/registry.sqlite). Keys are paths of names separated by backslashes, compared
// without regard to case (ASCII and Latin-1 letters); each key holds named values of a type and
// bytes. Every write is one transaction, and several processes may use a hive at once.
//
// A user's hive whose file turns out damaged when it is opened (not a database, or failing its
// integrity check) is kept for the user under the name <file>.damaged-<date>-<time> (its
// journal files with it) and a fresh, empty hive is started in its place; the debugger output
// and take_hive_problem say which file and why. A damaged machine hive is only reported.
//
// Results are the system's error numbers (kOk and the constants below).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "merovan/win_types.h"

namespace merovan::platform::registry {

using Status = std::int32_t;
inline constexpr Status kOk = 0;
inline constexpr Status kNotFound = 2;          // no such key or value
inline constexpr Status kAccessDenied = 5;      // key has subkeys, root key, or read-only hive
inline constexpr Status kInvalidHandle = 6;     // key not open
inline constexpr Status kInvalidParameter = 87;
inline constexpr Status kMoreData = 234;        // value larger than the caller's buffer
inline constexpr Status kKeyDeleted = 1018;     // the open key was deleted meanwhile
inline constexpr Status kIoFailed = 1016;       // the database failed or stayed busy
inline constexpr Status kCorrupt = 1015;        // the hive's file is damaged

// Value types, numbered as on the system; any other number is stored as given.
using ValueType = std::uint32_t;
inline constexpr ValueType kTypeNone = 0;
inline constexpr ValueType kTypeString = 1;       // UTF-16 little-endian with terminator
inline constexpr ValueType kTypeBinary = 3;
inline constexpr ValueType kTypeDword = 4;        // 32-bit little-endian
inline constexpr ValueType kTypeMultiString = 7;  // terminated UTF-16 strings, then a terminator

enum class Root { CurrentUser, LocalMachine };

enum class Disposition : std::uint32_t { CreatedNew = 1, OpenedExisting = 2 };

inline constexpr const char* kMachineRegistryVariable = "MEROVAN_MACHINE_REGISTRY";

class Database;

// An open key. Closing is releasing the handle; a default-constructed Key is not open.
class Key {
 public:
  Key() = default;
  // The root key of a hive; not open when the hive's database cannot be opened.
  static Key root(Root hive);

  explicit operator bool() const { return db_ != nullptr; }

 private:
  friend struct KeyAccess;
  std::shared_ptr<Database> db_;
  std::int64_t id_ = 0;
};

// What went wrong when the calling thread last opened a hive (Key::root): which file, why, and
// what became of it. Taken once; empty when nothing went wrong since the last call.
std::string take_hive_problem();

// Open keys handed to callers as handles of the process's handle table (never 0, never given
// out twice). key_from_handle gives a key that is not open for a handle that names no key.
HANDLE key_to_handle(Key key);
Key key_from_handle(HANDLE handle);
// Closes a key handle; false when the handle names no key.
bool close_key_handle(HANDLE handle);

// Creates the key at path below parent, with any missing keys on the way, or opens it when it
// exists; disposition (when given) tells which.
Status create_key(const Key& parent, std::string_view path, Key& out,
                  Disposition* disposition = nullptr);
// Opens the existing key at path below parent (an empty path opens parent again).
Status open_key(const Key& parent, std::string_view path, Key& out);

// Deletes the key at path below parent, which must have no subkeys; its values go with it.
Status delete_key(const Key& parent, std::string_view path);
// Deletes the key at path below parent with all its subkeys and values; an empty path deletes
// everything below parent but parent itself.
Status delete_tree(const Key& parent, std::string_view path);

// Names of the key's subkeys (in order of name) and values (in order of creation).
Status enum_subkeys(const Key& key, std::vector<std::string>& names);
Status enum_values(const Key& key, std::vector<std::string>& names);

// Raw values: a type and bytes. Writing replaces a value of the same name.
Status set_value(const Key& key, std::string_view name, ValueType type, const void* data,
                 std::size_t size);
Status query_value(const Key& key, std::string_view name, ValueType& type,
                   std::vector<std::uint8_t>& data);
Status delete_value(const Key& key, std::string_view name);

// Typed values. A read of a value of another type fails with kInvalidParameter.
Status set_string(const Key& key, std::string_view name, std::u16string_view text);
Status get_string(const Key& key, std::string_view name, std::u16string& text);
Status set_multi_string(const Key& key, std::string_view name,
                        const std::vector<std::u16string>& texts);
Status get_multi_string(const Key& key, std::string_view name, std::vector<std::u16string>& texts);
Status set_dword(const Key& key, std::string_view name, std::uint32_t value);
Status get_dword(const Key& key, std::string_view name, std::uint32_t& value);
Status set_binary(const Key& key, std::string_view name, const void* data, std::size_t size);
Status get_binary(const Key& key, std::string_view name, std::vector<std::uint8_t>& data);

}  // namespace merovan::platform::registry
