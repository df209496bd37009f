// Random identifiers of Steps watchers: version-4 UUIDs in canonical lower-case form.
#pragma once

#include <string>

#include "utils/error.h"

namespace vantrel::update {

// 36 characters, e.g. "0f8fad5b-d9cb-469f-a165-70867728950e"; an error when the system's
// random source fails.
utils::Result<std::string> newClientId();

}  // namespace vantrel::update
