// The schema documents of the protocol registry as the schema engine walks them.
#pragma once

#include <vector>

#include "merovan/xml.h"

namespace merovan::desktop {

// The documents of every registry entry, in registry order (newest entry first), taken under
// the list lock, so that the walk is safe while other threads register documents.
std::vector<IXMLDOMDocument2Ptr> RegisteredDocuments();

}  // namespace merovan::desktop
