// Translation of the C library's error numbers into the system error numbers of
// system_errors.h. Internal to the platform layer.
#pragma once

#include "merovan/win_types.h"

namespace merovan::platform::detail {

DWORD system_error_from_errno(int error);

}  // namespace merovan::platform::detail
