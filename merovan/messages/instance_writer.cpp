// CreateMessageXMLInstance: the instance text of a parsed (or built) message, one element per
// field, each holding its value as text, so that the application can show or edit it and the
// instance reader can turn it back into frame bytes.
#include "merovan/message_instance.h"

#include <algorithm>
#include <string>

#include "merovan/data_format.h"
#include "merovan/field_text.h"
#include "merovan/link/wide_text.h"
#include "merovan/messages/instance_text.h"
#include "merovan/messages/schema_text.h"
#include "merovan/messages/text_sink.h"

namespace merovan::messages {

namespace {

// Fields up to this size are written on the short path, their text rendered into 512 bytes.
constexpr DWORD kShortFieldBytes = 85;
constexpr std::size_t kShortTextUnits = 512 / sizeof(char16_t) - 1;

std::u16string Name(const PARSEDFIELD* f) { return {f->name, TextLength(f->name, kFieldNameUnits)}; }

// The name up to its first '[' (an array element's base name).
std::u16string BaseName(const PARSEDFIELD* f) {
  std::u16string name = Name(f);
  return name.substr(0, name.find(u'['));
}

std::u16string Number(std::uint64_t n) {
  std::u16string digits;
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + n % 10));
    n /= 10;
  } while (n != 0);
  return digits;
}

// <name value="text"/> and a line feed, the text made safe for the attribute. The text is
// already cut to its buffer, which leaves room for the rest of the line, so the line is never
// cut inside the attribute.
std::u16string ValueLine(const std::u16string& name, std::u16string_view text) {
  return u"<" + name + u" value=\"" + XmlAttributeText(text) + u"\"/>\n";
}

class InstanceWriter {
 public:
  explicit InstanceWriter(TextSink& sink) : sink_(sink) {}

  // The records of a chain at depth; the failure of a field's text ends the chain.
  HRESULT Chain(PARSEDFIELD* chain, int depth) {
    for (PARSEDFIELD* f = chain; f != nullptr; f = f->next) {
      if (f->kind == FIELD_FIELDLIST) {
        if (Name(f).find(u'[') != std::u16string::npos) {
          Array(f, depth);
        } else {
          const std::u16string name = Name(f);
          sink_.Tabs(depth);
          sink_.Line(u"<" + name + u">\n");
          Chain(f->value.pChildren, depth + 1);  // its failure is not passed up
          sink_.Tabs(depth);
          sink_.Line(u"</" + name + u">\n");
        }
      } else if (f->kind == FIELD_UNION) {
        const std::u16string name = Name(f);
        sink_.Tabs(depth);
        sink_.Line(u"<" + name + u" switch=\"" +
                   XmlAttributeText(std::u16string_view(f->text, TextLength(f->text, kFieldNameUnits))) +
                   u"\">\n");
        sink_.Tabs(depth);
        sink_.Line(u"</" + name + u">\n");
      } else if (HRESULT hr = Scalar(f, depth); FAILED(hr)) {
        return hr;
      }
    }
    return S_OK;
  }

 private:
  // An expanded array: a count element holding one index element per member.
  void Array(PARSEDFIELD* list, int depth) {
    const std::u16string base = BaseName(list);
    sink_.Tabs(depth);
    sink_.Line(u"<" + base + u" count=\"" + Number(GetFieldCount(list->value.pChildren)) + u"\">\n");
    std::uint64_t index = 0;
    for (PARSEDFIELD* m = list->value.pChildren; m != nullptr; m = m->next, ++index) {
      sink_.Tabs(depth + 1);
      sink_.Line(u"<" + base + u" index=\"" + Number(index) + u"\">\n");
      if (m->kind == FIELD_FIELDLIST) {
        Chain(m->value.pChildren, depth + 2);
      } else {
        std::u16string text;
        InstanceValueText(m, kShortTextUnits, &text);
        sink_.Tabs(depth);
        sink_.Append(ValueLine(BaseName(m), text));
      }
      sink_.Tabs(depth + 1);
      sink_.Line(u"</" + base + u">\n");
    }
    sink_.Tabs(depth);
    sink_.Line(u"</" + base + u">\n");
  }

  HRESULT Scalar(PARSEDFIELD* f, int depth) {
    const std::u16string name = BaseName(f);
    sink_.Tabs(depth);
    std::u16string text;
    if (f->size <= kShortFieldBytes) {
      if (HRESULT hr = InstanceValueText(f, kShortTextUnits, &text); FAILED(hr)) return hr;
      sink_.Tabs(depth);
      sink_.Append(ValueLine(name, text));
      return S_OK;
    }
    // A long field: its line is built in a buffer of 3 x size + 80 characters, whose rest
    // after the start of the element holds the text.
    const std::size_t units = std::size_t{f->size} * 3 + 80 - 1;
    const std::size_t start = name.size() + 9;  // <name value="
    if (start < units) {
      if (HRESULT hr = InstanceValueText(f, units - start, &text); FAILED(hr)) return hr;
    }
    sink_.Append(ValueLine(name, text));
    return S_OK;
  }

  TextSink& sink_;
};

}  // namespace

}  // namespace merovan::messages

HRESULT CreateMessageXMLInstance(PARSEDMESSAGE* msg, char16_t* buffer, DWORD* size) {
  using namespace merovan::messages;
  if (msg == nullptr || size == nullptr) return E_INVALIDARG;
  if (buffer != nullptr && *size >= sizeof(char16_t)) buffer[0] = u'\0';
  TextSink sink(buffer, size);
  const std::u16string name(msg->name, TextLength(msg->name, kFieldNameUnits));
  sink.Line(u"<message name=\"" + XmlAttributeText(name) + u"\">\n");
  InstanceWriter writer(sink);
  const HRESULT hr = writer.Chain(msg->fields, 1);
  sink.Append(u"</message>\n");
  return FAILED(hr) ? hr : S_OK;
}
