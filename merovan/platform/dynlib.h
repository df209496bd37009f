// Dynamic libraries: load a plug-in, look up an entry by name, unload it.
#pragma once

#include <cstdint>
#include <string>

namespace merovan::platform {

// System error numbers that a failed load reports, as the callers know them.
inline constexpr std::uint32_t kErrorModuleNotFound = 126;
inline constexpr std::uint32_t kErrorProcedureNotFound = 127;
inline constexpr std::uint32_t kErrorBadFormat = 193;

// Loads the library at path (a plug-in `name.so`). Null on failure, with *error set to
// kErrorModuleNotFound when no such file exists or a library it needs cannot be found,
// kErrorProcedureNotFound when the library needs a symbol that cannot be resolved, and
// kErrorBadFormat otherwise; *reason (when given) receives the loader's own account.
void* LoadDynamicLibrary(const std::string& path, std::uint32_t* error,
                         std::string* reason = nullptr);

// True when a library of that file name (a soname such as "libQt6Widgets.so.6") is loaded in
// the process already; nothing is loaded by asking.
bool IsLibraryLoaded(const std::string& name);

// The address of the exported symbol name, or null.
void* FindLibrarySymbol(void* library, const char* name);

void UnloadDynamicLibrary(void* library);

// The directory of the loaded file (program or library) whose image holds address, without a
// trailing separator; empty when it cannot be told.
std::string LoadedFileDirectory(const void* address);

}  // namespace merovan::platform
