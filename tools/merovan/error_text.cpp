/*
 * Formats a library error code for users: the error table's description in UTF-8 followed by "
 * (error N)", or just "error N" when LookupMVWErrorDescription returns 0.
 */
#include "error_text.h"

#include "merovan/bstr.h"
#include "merovan/errors.h"
#include "merovan/link/wide_text.h"

namespace merovan::tool {

std::string error_text(DWORD code) {
  BSTR text = nullptr;
  const std::string number = "error " + std::to_string(code);
  if (LookupMVWErrorDescription(code, &text) == 0) return number;
  std::string out = link::utf16_to_utf8(text) + " (" + number + ")";
  SysFreeString(text);
  return out;
}

}  // namespace merovan::tool
