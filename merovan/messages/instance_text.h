// The value text of one record as an instance holds it.
#pragma once

#include <cstddef>
#include <string>

#include "merovan/hresult.h"
#include "merovan/parsed_message.h"

namespace merovan::messages {

// Appends the record's value text, at most units characters, to *text. Strings (up to their first zero byte)
// and dates are written in the escaped form, with every byte that is not printable and every
// backslash as \XX, so that the instance reader gets the same bytes back; every other kind as
// GetFieldText renders it, without its surrounding double quotes. Fails as GetFieldText does.
HRESULT InstanceValueText(PARSEDFIELD* field, std::size_t units, std::u16string* text);

}  // namespace merovan::messages
