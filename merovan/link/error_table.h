// The library's error texts and the fixed parts of the error records it publishes.
#pragma once

#include "merovan/platform/errorinfo.h"
#include "merovan/win_types.h"

namespace merovan::link {

// The library's interface identifier, carried by every error record it publishes:
// {8A3F6D21-4C7B-4E19-B5D2-93E0A7C1F456}.
inline constexpr platform::Guid kMerovanErrorGuid = {
    0x8A3F6D21, 0x4C7B, 0x4E19, {0xB5, 0xD2, 0x93, 0xE0, 0xA7, 0xC1, 0xF4, 0x56}};
inline constexpr const char16_t* kErrorSource = u"Merovan Type Library";
inline constexpr const char16_t* kErrorHelpFile = u"Merovan.hlp";

// The text of a library error code, or null for a code outside the table.
const char16_t* error_text(DWORD code);

}  // namespace merovan::link
