// What an instance text cannot carry of a parsed frame.
//
// The instance text of a message holds each record's value. Some frames hold more than that:
// a frame that ends inside its message, bytes that no record's value holds (padding or reserved
// bits that are not zero, bytes under a derived field, bytes after an array's last whole
// element, the bytes of a wide enumeration past its 32-bit value, bcd digits that a pattern
// hides), or a field at the frame's end whose length its text does not give. Converting such a
// frame into a text fails instead of giving a text that reads back as other bytes. The parser
// and the instance writer note here the first field that makes a frame so.
#pragma once

#include <string>
#include <string_view>

#include "merovan/hresult.h"
#include "merovan/message_parser.h"

namespace merovan::messages {

struct TextLoss {
  bool lost = false;
  std::u16string field;      // the first field noted
  const char* why = nullptr;  // what of it the text cannot carry

  void Note(std::u16string_view name, const char* reason) {
    if (lost) return;
    lost = true;
    field = name;
    why = reason;
  }
};

// ParseMessage, noting in *loss what the message's instance text would not carry.
HRESULT ParseMessageNotingLoss(const limp_msg* frame, PARSEDMESSAGE* msg, TextLoss* loss);

}  // namespace merovan::messages
