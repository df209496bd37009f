/*
 * Wraps the dynamic loader of dlfcn.h: loading with RTLD_NOW so unresolved symbols fail at load
 * time, probing for a library without loading it, symbol lookup, unloading, and finding the
 * directory of the file holding an address.
 */
#include "merovan/platform/dynlib.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <string>

namespace merovan::platform {

void* LoadDynamicLibrary(const std::string& path, std::uint32_t* error, std::string* reason) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library != nullptr) return library;
  const char* said = dlerror();
  const std::string text = said != nullptr ? said : "the loader gave no reason";
  struct stat info {};
  // dlopen gives no error code, so its message is matched: a path stat cannot reach, or the
  // missing-file message (a needed library is absent), counts as module not found.
  if (stat(path.c_str(), &info) != 0 ||
      text.find("cannot open shared object file") != std::string::npos) {
    *error = kErrorModuleNotFound;  // the file itself, or a library it needs, is missing
  } else if (text.find("undefined symbol") != std::string::npos) {
    *error = kErrorProcedureNotFound;
  } else {
    *error = kErrorBadFormat;
  }
  if (reason != nullptr) *reason = text;
  return nullptr;
}

bool IsLibraryLoaded(const std::string& name) {
  // RTLD_NOLOAD yields a handle only for a library already loaded and raises its reference count,
  // which the dlclose below undoes.
  void* library = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (library == nullptr) return false;
  dlclose(library);
  return true;
}

void* FindLibrarySymbol(void* library, const char* name) {
  return library == nullptr ? nullptr : dlsym(library, name);
}

void UnloadDynamicLibrary(void* library) {
  if (library != nullptr) dlclose(library);
}

std::string LoadedFileDirectory(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  std::string path = info.dli_fname;
  // A bare file name yields no directory; otherwise the last slash and what follows are cut, so
  // "/opt/a/lib.so" gives "/opt/a".
  if (path.find('/') == std::string::npos) return {};
  path.resize(path.find_last_of('/'));
  return path;
}

}  // namespace merovan::platform
