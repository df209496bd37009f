#include "merovan/platform/dynlib.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>

namespace merovan::platform {

void* LoadDynamicLibrary(const std::string& path, std::uint32_t* error) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library != nullptr) return library;
  const char* reason = dlerror();
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    *error = kErrorModuleNotFound;
  } else if (reason != nullptr && std::strstr(reason, "undefined symbol") != nullptr) {
    *error = kErrorProcedureNotFound;
  } else {
    *error = kErrorBadFormat;
  }
  return nullptr;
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
  if (path.find('/') == std::string::npos) return {};
  path.resize(path.find_last_of('/'));
  return path;
}

}  // namespace merovan::platform
