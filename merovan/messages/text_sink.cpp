#include "merovan/messages/text_sink.h"

#include <algorithm>
#include <limits>

namespace merovan::messages {

namespace {

constexpr int kMaxTabs = 16;

// The reference that stands for c in an attribute value, or an empty view when c stands as
// itself.
std::u16string_view Reference(char16_t c) {
  switch (c) {
    case u'&': return u"&amp;";
    case u'<': return u"&lt;";
    case u'>': return u"&gt;";
    case u'"': return u"&quot;";
    case u'\t': return u"&#9;";  // kept: a parser turns raw ones into spaces
    case u'\n': return u"&#10;";
    case u'\r': return u"&#13;";
    default: return {};
  }
}

}  // namespace

TextSink::TextSink(char16_t* buffer, DWORD* size) : buffer_(buffer), size_(size) {
  if (buffer_ == nullptr) return;
  capacity_ = *size_ / sizeof(char16_t);
  // Appending needs a terminated text within the buffer; otherwise nothing is appended.
  const char16_t* end = std::find(buffer_, buffer_ + capacity_, u'\0');
  usable_ = end != buffer_ + capacity_;
  length_ = static_cast<std::size_t>(end - buffer_);
}

void TextSink::Append(std::u16string_view text) {
  if (out_ != nullptr) {
    out_->append(text);
    return;
  }
  if (buffer_ == nullptr) {
    const std::uint64_t grown = std::uint64_t{*size_} + text.size() * sizeof(char16_t);
    *size_ = static_cast<DWORD>(std::min<std::uint64_t>(grown, std::numeric_limits<DWORD>::max()));
    return;
  }
  if (!usable_) return;
  const std::size_t n = std::min(text.size(), capacity_ - 1 - length_);
  std::copy_n(text.data(), n, buffer_ + length_);
  length_ += n;
  buffer_[length_] = u'\0';
}

void TextSink::AppendAttribute(std::u16string_view text) {
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::u16string_view reference = Reference(text[i]);
    if (reference.empty()) continue;
    Append(text.substr(plain, i - plain));
    Append(reference);
    plain = i + 1;
  }
  Append(text.substr(plain));
}

void TextSink::Tabs(int depth) {
  static constexpr char16_t kTabs[] = u"\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
  Append(std::u16string_view(kTabs, static_cast<std::size_t>(std::clamp(depth, 0, kMaxTabs))));
}

std::u16string XmlAttributeText(std::u16string_view text) {
  std::u16string out;
  TextSink sink(&out);
  sink.AppendAttribute(text);
  return out;
}

}  // namespace merovan::messages
