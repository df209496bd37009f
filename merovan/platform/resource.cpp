/*
 * Finds a resource's bytes by resolving a begin/end symbol pair in a loaded image.
 * HostResourceSymbol builds the name that both halves share, find_in resolves each half with
 * dlsym, and the two public lookups only decide which image is searched.
 */
#include "merovan/platform/resource.h"

#include <dlfcn.h>

#include <cctype>

namespace merovan::platform {

std::string HostResourceSymbol(std::string_view type, std::string_view name) {
  std::string symbol = "merovan_resource_";
  auto append = [&symbol](std::string_view part) {
    // Every byte that is not an ASCII letter or digit becomes '_', so type "RC DATA" with name
    // "a-b" gives merovan_resource_RC_DATA_a_b. The unsigned cast keeps isalnum defined for bytes
    // above 127.
    for (char c : part) symbol += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  };
  append(type);
  symbol += '_';
  append(name);
  return symbol;
}

namespace {

std::span<const std::uint8_t> find_in(void* image, std::string_view type, std::string_view name) {
  const std::string symbol = HostResourceSymbol(type, name);
  const auto* begin = static_cast<const std::uint8_t*>(dlsym(image, (symbol + "_begin").c_str()));
  const auto* end = static_cast<const std::uint8_t*>(dlsym(image, (symbol + "_end").c_str()));
  // A missing half or a reversed pair gives an empty span rather than a range of unknown length.
  if (begin == nullptr || end == nullptr || end < begin) return {};
  return {begin, end};
}

}  // namespace

std::span<const std::uint8_t> FindHostResource(std::string_view type, std::string_view name) {
  // The main program's own symbols: a handle for the executable, not for this library.
  void* program = dlopen(nullptr, RTLD_LAZY);
  if (program == nullptr) return {};
  const auto found = find_in(program, type, name);
  // The main program stays mapped for the life of the process, so the span remains usable after
  // this dlclose.
  dlclose(program);
  return found;
}

std::span<const std::uint8_t> FindModuleResource(void* module, std::string_view type,
                                                 std::string_view name) {
  return module == nullptr ? FindHostResource(type, name) : find_in(module, type, name);
}

}  // namespace merovan::platform
