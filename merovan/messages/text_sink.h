// The append step of the instance texts (CreateMessageXMLInstance, InstantiateMessageSchema).
//
// With a buffer, each text is appended to the terminated text already in it, cut so that the
// whole stays within the buffer's size in bytes (terminator included). Without one, the size
// grows by each text's length in bytes, the terminator not counted, so that a caller who sets
// it to 0 first learns how many bytes the text needs. The size is never reset here. Inside the
// library a sink may also append to a string, so that a text is written in one pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "merovan/win_types.h"

namespace merovan::messages {

class TextSink {
 public:
  TextSink(char16_t* buffer, DWORD* size);
  explicit TextSink(std::u16string* out) : out_(out) {}

  void Append(std::u16string_view text);
  // text made safe for an XML attribute value (see XmlAttributeText).
  void AppendAttribute(std::u16string_view text);
  // depth tab characters, at most 16.
  void Tabs(int depth);

 private:
  std::u16string* out_ = nullptr;
  char16_t* buffer_ = nullptr;
  DWORD* size_ = nullptr;
  std::size_t capacity_ = 0;  // units of the buffer
  std::size_t length_ = 0;    // units of the text in it
  bool usable_ = false;       // the buffer's text is terminated within its size
};

// text with the characters that an XML attribute value cannot hold as themselves replaced by
// references (&amp; &lt; &gt; &quot;, and tabs and line breaks, which a parser would turn into
// spaces), so that the value reads back as the same text.
std::u16string XmlAttributeText(std::u16string_view text);

}  // namespace merovan::messages
