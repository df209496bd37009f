// Resources of the host program: named blocks of bytes that the running executable carries.
//
// The host program links each resource under two exported symbols,
// merovan_resource_<TYPE>_<NAME>_begin and _end, where every character of the type and the name
// that is not a letter or a digit is written as '_' (MESSAGES.XML of type XML:
// merovan_resource_XML_MESSAGES_XML_begin). cmake/EmbedResource.cmake makes them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace merovan::platform {

// The symbol name that carries the resource, without the _begin / _end suffix.
std::string HostResourceSymbol(std::string_view type, std::string_view name);

// The bytes of the resource in the host program's own image (not this library's), or an
// empty span when the program carries none.
std::span<const std::uint8_t> FindHostResource(std::string_view type, std::string_view name);

// The same for a loaded library (a handle of LoadDynamicLibrary); null means the host program.
std::span<const std::uint8_t> FindModuleResource(void* module, std::string_view type,
                                                 std::string_view name);

}  // namespace merovan::platform
