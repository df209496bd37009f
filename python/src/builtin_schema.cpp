// The package's built-in message schema: the sample schema file, linked into the module as it
// stands (a UTF-8 byte order mark first), as the merovan command carries it.
#include <string_view>

#ifndef MEROVAN_PYTHON_SCHEMA_FILE
#error "MEROVAN_PYTHON_SCHEMA_FILE names the schema file"
#endif

__asm__(".section .rodata\n"
        ".global merovan_python_schema_begin\n"
        ".hidden merovan_python_schema_begin\n"
        "merovan_python_schema_begin:\n"
        ".incbin \"" MEROVAN_PYTHON_SCHEMA_FILE "\"\n"
        ".global merovan_python_schema_end\n"
        ".hidden merovan_python_schema_end\n"
        "merovan_python_schema_end:\n"
        ".byte 0\n"
        ".previous\n");

extern "C" const char merovan_python_schema_begin[];
extern "C" const char merovan_python_schema_end[];

namespace merovan::python {

std::string_view builtin_schema_text() {
  std::string_view text(merovan_python_schema_begin,
                        static_cast<std::size_t>(merovan_python_schema_end - merovan_python_schema_begin));
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

}  // namespace merovan::python
