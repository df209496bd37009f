#include "merovan/platform/executable_path.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace merovan::platform {

std::string ExecutablePath() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

std::string ExecutableDirectory() {
  const std::string exe = ExecutablePath();
  if (exe.empty()) return ".";
  return std::filesystem::path(exe).parent_path().string();
}

std::string CurrentDirectory() {
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  return ec ? std::string(".") : cwd.string();
}

namespace {

// Any object of this library: its address tells which loaded file holds the library's code.
const char kCodeAnchor = 0;

// The file that holds this code, symbolic links resolved, and whether it is the main program
// (the code linked into it) rather than a shared library; empty when it cannot be told.
std::filesystem::path CodeFile(bool* inProgram) {
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(&kCodeAnchor, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
      map == nullptr) {
    return {};
  }
  // The main program's entry in the list of loaded files has an empty name.
  *inProgram = map->l_name == nullptr || map->l_name[0] == '\0';
  const std::string file = *inProgram ? ExecutablePath() : std::string(map->l_name);
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::canonical(file, ec);
  return ec ? std::filesystem::path() : resolved;
}

}  // namespace

std::string SystemDataDirectory() {
  // The data directory relative to the library directory and to the program directory of the
  // install (or absolute, when the build names absolute install directories).
  bool inProgram = false;
  const std::filesystem::path code = CodeFile(&inProgram);
  const std::filesystem::path relative =
      inProgram ? MEROVAN_DATA_DIR_FROM_BINDIR : MEROVAN_DATA_DIR_FROM_LIBDIR;
  if (relative.is_absolute()) return relative.string();
  if (code.empty()) return std::string();
  std::string dir = (code.parent_path() / relative).lexically_normal().string();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::vector<std::string> ListFiles(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec)) continue;
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace merovan::platform
