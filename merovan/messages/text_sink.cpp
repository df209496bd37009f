#include "merovan/messages/text_sink.h"

#include <algorithm>
#include <limits>

namespace merovan::messages {

namespace {
constexpr std::size_t kLineUnits = 1024 / sizeof(char16_t) - 1;
constexpr int kMaxTabs = 16;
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

void TextSink::Tabs(int depth) {
  static constexpr char16_t kTabs[] = u"\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
  Append(std::u16string_view(kTabs, static_cast<std::size_t>(std::clamp(depth, 0, kMaxTabs))));
}

void TextSink::Line(std::u16string_view text) { Append(text.substr(0, kLineUnits)); }

std::u16string XmlAttributeText(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      case u'\t': out += u"&#9;"; break;   // kept: a parser turns raw ones into spaces
      case u'\n': out += u"&#10;"; break;
      case u'\r': out += u"&#13;"; break;
      default: out += c; break;
    }
  }
  return out;
}

}  // namespace merovan::messages
