// CreateMessageXMLInstance: the instance text of a parsed (or built) message, one element per
// field, each holding its value as text, so that the application can show or edit it and the
// instance reader can turn it back into frame bytes.
//
// Element lines are short: a name has at most 47 units and a value at most the 255 units of
// its 512-byte text buffer (or 3 x size + 80 characters on the long path), so no line reaches
// the 1024-byte line buffer that would cut it.
#include "merovan/messages/instance_writer.h"

#include <string>
#include <string_view>

#include "merovan/message_instance.h"
#include "merovan/messages/instance_text.h"
#include "merovan/messages/schema_text.h"
#include "merovan/messages/text_loss.h"

namespace merovan::messages {

namespace {

// Fields up to this size are written on the short path, their text rendered into 512 bytes.
constexpr DWORD kShortFieldBytes = 85;
constexpr std::size_t kShortTextUnits = 512 / sizeof(char16_t) - 1;

std::u16string_view Name(const PARSEDFIELD* f) { return {f->name, TextLength(f->name, kFieldNameUnits)}; }

// The name up to its first '[' (an array element's base name).
std::u16string_view BaseName(const PARSEDFIELD* f) {
  const std::u16string_view name = Name(f);
  return name.substr(0, name.find(u'['));
}

std::u16string Number(std::uint64_t n) {
  char16_t digits[24];
  std::size_t at = sizeof(digits) / sizeof(digits[0]);
  do {
    digits[--at] = static_cast<char16_t>(u'0' + n % 10);
    n /= 10;
  } while (n != 0);
  return {digits + at, digits + sizeof(digits) / sizeof(digits[0])};
}

class InstanceWriter {
 public:
  InstanceWriter(TextSink& sink, TextLoss* loss) : sink_(sink), loss_(loss) {}

  // The records of a chain at depth; the failure of a field's text ends the chain. A record
  // without a name has no element to be written as.
  HRESULT Chain(PARSEDFIELD* chain, int depth) {
    for (PARSEDFIELD* f = chain; f != nullptr; f = f->next) {
      if (Name(f).empty()) continue;
      if (f->kind == FIELD_FIELDLIST) {
        if (Name(f).find(u'[') != std::u16string_view::npos) {
          Array(f, depth);
        } else {
          Tag(depth, u"<", Name(f), u">\n");
          Nested(f, Chain(f->value.pChildren, depth + 1));  // its failure is not passed up
          Tag(depth, u"</", Name(f), u">\n");
        }
      } else if (f->kind == FIELD_UNION) {
        sink_.Tabs(depth);
        sink_.Append(u"<");
        sink_.Append(Name(f));
        sink_.Append(u" switch=\"");
        sink_.AppendAttribute(std::u16string_view(f->text, TextLength(f->text, kFieldNameUnits)));
        sink_.Append(u"\">\n");
        Tag(depth, u"</", Name(f), u">\n");
      } else if (HRESULT hr = Scalar(f, depth); FAILED(hr)) {
        return hr;
      }
    }
    return S_OK;
  }

 private:
  void Tag(int depth, std::u16string_view open, std::u16string_view name, std::u16string_view close) {
    sink_.Tabs(depth);
    sink_.Append(open);
    sink_.Append(name);
    sink_.Append(close);
  }

  // <name value="text"/> and a line feed, the text made safe for the attribute.
  void Value(std::u16string_view name, std::u16string_view text) {
    sink_.Append(u"<");
    sink_.Append(name);
    sink_.Append(u" value=\"");
    sink_.AppendAttribute(text);
    sink_.Append(u"\"/>\n");
  }

  // An expanded array: a count element holding one index element per member.
  void Array(PARSEDFIELD* list, int depth) {
    const std::u16string_view base = BaseName(list);
    sink_.Tabs(depth);
    sink_.Append(u"<");
    sink_.Append(base);
    sink_.Append(u" count=\"");
    sink_.Append(Number(GetFieldCount(list->value.pChildren)));
    sink_.Append(u"\">\n");
    std::uint64_t index = 0;
    for (PARSEDFIELD* m = list->value.pChildren; m != nullptr; m = m->next, ++index) {
      sink_.Tabs(depth + 1);
      sink_.Append(u"<");
      sink_.Append(base);
      sink_.Append(u" index=\"");
      sink_.Append(Number(index));
      sink_.Append(u"\">\n");
      if (m->kind == FIELD_FIELDLIST) {
        Nested(m, Chain(m->value.pChildren, depth + 2));
      } else {
        text_.clear();
        Nested(m, InstanceValueText(m, kShortTextUnits, &text_));
        sink_.Tabs(depth);
        Value(BaseName(m), text_);
      }
      Tag(depth + 1, u"</", base, u">\n");
    }
    Tag(depth, u"</", base, u">\n");
  }

  HRESULT Scalar(PARSEDFIELD* f, int depth) {
    const std::u16string_view name = BaseName(f);
    sink_.Tabs(depth);
    text_.clear();
    if (f->size <= kShortFieldBytes) {
      if (HRESULT hr = InstanceValueText(f, kShortTextUnits, &text_); FAILED(hr)) return hr;
      sink_.Tabs(depth);
      Value(name, text_);
      return S_OK;
    }
    // A long field: its line is built in a buffer of 3 x size + 80 characters, whose rest
    // after the start of the element holds the text.
    const std::size_t units = std::size_t{f->size} * 3 + 80 - 1;
    const std::size_t start = name.size() + 9;  // <name value="
    if (start < units) {
      if (HRESULT hr = InstanceValueText(f, units - start, &text_); FAILED(hr)) return hr;
    }
    Value(name, text_);
    return S_OK;
  }

  // A text that a failure inside a list left short does not read back as the message.
  void Nested(const PARSEDFIELD* f, HRESULT hr) {
    if (FAILED(hr) && loss_ != nullptr) loss_->Note(Name(f), "a field that has no text");
  }

  TextSink& sink_;
  TextLoss* loss_;
  std::u16string text_;
};

}  // namespace

HRESULT WriteInstance(const PARSEDMESSAGE& msg, TextSink& sink, TextLoss* loss) {
  sink.Append(u"<message name=\"");
  sink.AppendAttribute(std::u16string_view(msg.name, TextLength(msg.name, kFieldNameUnits)));
  sink.Append(u"\">\n");
  InstanceWriter writer(sink, loss);
  const HRESULT hr = writer.Chain(msg.fields, 1);
  sink.Append(u"</message>\n");
  return FAILED(hr) ? hr : S_OK;
}

}  // namespace merovan::messages

HRESULT CreateMessageXMLInstance(PARSEDMESSAGE* msg, char16_t* buffer, DWORD* size) {
  if (msg == nullptr || size == nullptr) return E_INVALIDARG;
  if (buffer != nullptr && *size >= sizeof(char16_t)) buffer[0] = u'\0';
  merovan::messages::TextSink sink(buffer, size);
  return merovan::messages::WriteInstance(*msg, sink);
}
