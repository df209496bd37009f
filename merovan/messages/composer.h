// Composition for the library's own conversions.
#pragma once

#include <cstddef>

#include "merovan/hresult.h"
#include "merovan/parsed_message.h"

namespace merovan::messages {

// ComposeFields into a buffer of capacity bytes of which only the bytes used are zeroed; the
// written bytes are those ComposeFields would write. *size receives their number on success.
HRESULT Compose(PARSEDFIELD* list, BYTE* buffer, std::size_t capacity, std::size_t* size);

}  // namespace merovan::messages
