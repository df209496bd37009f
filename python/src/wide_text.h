// Text between Python and the library: the library speaks UTF-16 (char16_t), Python str is
// Unicode and the package works in UTF-8 std::string on its side.
#pragma once

#include <string>
#include <string_view>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

namespace merovan::python {

// UTF-8 to UTF-16; an invalid sequence becomes U+FFFD.
std::u16string to_wide(std::string_view utf8);

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string to_utf8(std::u16string_view wide);

// The terminated UTF-16 text of a fixed buffer of `units` units (the whole buffer when it
// holds no terminator).
std::u16string_view terminated(const char16_t* text, std::size_t units);

// Python text of UTF-16 units.
pybind11::str to_str(std::u16string_view wide);

}  // namespace merovan::python
