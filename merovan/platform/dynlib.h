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
// kErrorModuleNotFound when no such file exists, kErrorProcedureNotFound when the library
// needs a symbol that cannot be resolved, and kErrorBadFormat otherwise.
void* LoadDynamicLibrary(const std::string& path, std::uint32_t* error);

// The address of the exported symbol name, or null.
void* FindLibrarySymbol(void* library, const char* name);

void UnloadDynamicLibrary(void* library);

// The directory of the loaded file (program or library) whose image holds address, without a
// trailing separator; empty when it cannot be told.
std::string LoadedFileDirectory(const void* address);

}  // namespace merovan::platform
