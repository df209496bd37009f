// The instance writer behind CreateMessageXMLInstance, for the library's own callers.
#pragma once

#include <string>

#include "merovan/hresult.h"
#include "merovan/messages/text_sink.h"
#include "merovan/parsed_message.h"

namespace merovan::messages {

struct TextLoss;

// Writes the instance text of msg through sink; the result of CreateMessageXMLInstance. A
// field inside a list whose text fails is noted in *loss, when given (the text is written on
// without it, as CreateMessageXMLInstance does).
HRESULT WriteInstance(const PARSEDMESSAGE& msg, TextSink& sink, TextLoss* loss = nullptr);

}  // namespace merovan::messages
