// The instance writer behind CreateMessageXMLInstance, for the library's own callers.
#pragma once

#include <string>

#include "merovan/hresult.h"
#include "merovan/messages/text_sink.h"
#include "merovan/parsed_message.h"

namespace merovan::messages {

// Writes the instance text of msg through sink; the result of CreateMessageXMLInstance.
HRESULT WriteInstance(const PARSEDMESSAGE& msg, TextSink& sink);

}  // namespace merovan::messages
