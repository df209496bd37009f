// InstantiateMessageSchema: a schema message turned into the instance text of a new message,
// every field holding its schema default. The text has no indentation; start and end tags end
// their lines, except inside the header's Class and Code elements.
#include <cstdio>
#include <optional>
#include <string>

#include "merovan/errors.h"
#include "merovan/link/wide_text.h"
#include "merovan/link/xml_document.h"
#include "merovan/message_instance.h"
#include "merovan/message_parser.h"
#include "merovan/messages/element_parser.h"
#include "merovan/messages/field_kinds.h"
#include "merovan/messages/schema_cache.h"
#include "merovan/messages/schema_query.h"
#include "merovan/messages/schema_text.h"
#include "merovan/messages/text_sink.h"

namespace merovan::messages {

namespace {

// No array of a new message has more elements than a frame has bytes.
constexpr std::uint64_t kMaxElements = 8192;

std::u16string Attr(const pugi::xml_node& node, const char* name, std::size_t units) {
  return CutUtf16(node.attribute(name).value(), units);
}

std::u16string Decimal(std::int64_t n) {
  char text[24];
  std::snprintf(text, sizeof(text), "%lld", static_cast<long long>(n));
  return link::utf8_to_utf16(text);
}

class Instantiator {
 public:
  Instantiator(xml::DocumentData& doc, TextSink& sink) : doc_(doc), sink_(sink) {}

  // The list text of node and its following siblings: the result of the last field written,
  // 1 when there is none.
  int List(pugi::xml_node first) {
    int result = 1;
    for (pugi::xml_node n = first; n; n = NextElementSibling(n)) {
      if (IsElementNamed(n, "field")) result = Field(n);
    }
    return result;
  }

  int Field(const pugi::xml_node& f) {
    if (!IsElementNamed(f, "field")) return 1;
    if (!f.attribute("name")) return 0;
    const std::u16string x = XmlAttributeText(Attr(f, "name", kFieldNameUnits - 1));
    const std::string format = f.attribute("format").value();
    const std::size_t colon = format.find(':');
    const std::uint32_t kind = FormatCode(std::string_view(format).substr(0, colon));
    const std::string argument = colon == std::string::npos ? "" : format.substr(colon + 1);
    switch (kind) {
      case FIELD_FIELDLIST:
      case FIELD_BITFIELD: {
        const pugi::xml_node first = Query(doc_, f, "field[1]");
        if (!first) return 0;
        // A field list whose size holds several of its members' total is an array of lists.
        const std::uint64_t element = kind == FIELD_FIELDLIST ? ListElement(f) : 0;
        const FieldDesc* desc = element != 0 ? SchemaCache::Of(doc_)->Describe(f) : nullptr;
        if (desc != nullptr) {
          int result = 1;
          const std::uint64_t count = std::min<std::uint64_t>(desc->size / element, kMaxElements);
          Repeat(x, true, count, [&] { result = List(first); });
          return result;
        }
        sink_.Append(u"<" + x + u">\n");
        const int result = List(first);
        sink_.Append(u"</" + x + u">\n");
        return result;
      }
      case FIELD_PADDING:
        return 1;
      case FIELD_VARIABLELIST: {
        if (argument.empty()) return 0;
        sink_.Append(u"<" + x + u" count=\"" + XmlAttributeText(link::utf8_to_utf16(argument)) +
                     u"\">\n");
        sink_.Append(u"<" + x + u" index=\"Template\">\n");
        if (List(Query(doc_, f, "field[1]")) == 0) return 0;  // the elements stay open
        sink_.Append(u"</" + x + u">\n</" + x + u">\n");
        return 1;
      }
      case FIELD_UNION: {
        if (argument.empty() || !Query(doc_, f, "entry")) return 0;
        sink_.Append(u"<" + x + u" switch=\"" + XmlAttributeText(link::utf8_to_utf16(argument)) +
                     u"\">\n");
        if (Cases(f, argument) == 0) return 0;
        sink_.Append(u"</" + x + u">\n");
        return 1;
      }
      default:
        Scalar(f, x);
        return 1;
    }
  }

 private:
  // One element of the field's name, or an array of them exactly where reading the text (and
  // parsing the frame) makes the field an array: a number or address whose size is not its
  // width, a dump whose size is not its element size.
  void Scalar(const pugi::xml_node& f, const std::u16string& x) {
    std::uint64_t count = 1;
    bool array = false;
    if (const FieldDesc* desc = SchemaCache::Of(doc_)->Describe(f); desc != nullptr && !InBitfield(f)) {
      if (const std::uint32_t element = ArrayElement(*desc, desc->size); element != 0 && desc->sizeAttr) {
        array = true;
        count = std::min<std::uint64_t>(desc->size / element, kMaxElements);
      }
    }
    std::u16string value;
    if (const pugi::xml_attribute fallback = f.attribute("default")) {
      value = u"<" + x + u" value=\"" + XmlAttributeText(CutUtf16(fallback.value(), 255)) +
              u"\"/>\n";
    } else {
      value = u"<" + x + u"/>\n";
    }
    Repeat(x, array, count, [&] { sink_.Append(value); });
  }

  // body once, or, for an array, count index elements each holding it.
  template <typename Body>
  void Repeat(const std::u16string& x, bool array, std::uint64_t count, Body body) {
    if (!array) {
      body();
      return;
    }
    sink_.Append(u"<" + x + u" count=\"" + Decimal(static_cast<std::int64_t>(count)) + u"\">\n");
    for (std::uint64_t i = 0; i < count; ++i) {
      sink_.Append(u"<" + x + u" index=\"" + Decimal(static_cast<std::int64_t>(i)) + u"\">\n");
      body();
      sink_.Append(u"</" + x + u">\n");
    }
    sink_.Append(u"</" + x + u">\n");
  }

  bool InBitfield(const pugi::xml_node& f) {
    return static_cast<bool>(Query(doc_, f, "ancestor::field[@format = 'bitfield']"));
  }

  // The bytes a list's members take whatever the frame holds, or none when a member's size
  // depends on the frame (a variable list, a union, a field without size at the list's end).
  static std::optional<std::uint64_t> FixedSize(const FieldList& members) {
    std::uint64_t total = 0;
    for (const FieldDesc& m : members) {
      if (!m.hasFormat) continue;
      if (m.kind == FIELD_VARIABLELIST || m.kind == FIELD_UNION) return std::nullopt;
      if (m.kind == FIELD_FIELDLIST && !m.sizeAttr) {
        const auto inner = FixedSize(*m.members);
        if (!inner) return std::nullopt;
        total += *inner;
        continue;
      }
      if (!m.sizeAttr) {
        if (m.isLast) return std::nullopt;  // takes the rest
        if (ArrayElement(m, 0) != 0) continue;  // an empty array
        continue;
      }
      total += m.size;
    }
    return total;
  }

  // A field list's element size when its size holds several of its members' total (an array
  // of lists), else 0.
  std::uint64_t ListElement(const pugi::xml_node& f) {
    const FieldDesc* desc = SchemaCache::Of(doc_)->Describe(f);
    if (desc == nullptr || desc->kind != FIELD_FIELDLIST || desc->size == 0 || !desc->members) return 0;
    const auto total = FixedSize(*desc->members);
    return total && *total != 0 && *total != desc->size ? *total : 0;
  }

  // The case elements of a union, one per entry, named by the selector's enumeration.
  int Cases(const pugi::xml_node& u, const std::string& selector) {
    pugi::xml_node names;  // the enumeration whose entries name the cases, if any
    if (QuotableName(selector)) {
      const pugi::xml_node field = Query(
          doc_, u,
          "ancestor::message//field[starts-with(@format, \"enum:\") and (@name = \"" + selector +
              "\")]");
      const std::string format = field.attribute("format").value();
      const std::string enumName = format.substr(format.find(':') + 1);
      if (field && !enumName.empty()) {
        names = QuotableName(enumName)
                    ? Query(doc_, doc_.doc, "//enum[@name = \"" + enumName + "\"]")
                    : pugi::xml_node();
        if (!names) names = field;
      }
    }
    for (pugi::xml_node e = Query(doc_, u, "entry"); e; e = NextElementSibling(e)) {
      if (!IsElementNamed(e, "entry")) continue;
      const std::string text = link::utf16_to_utf8(Attr(e, "value", 31));
      std::uint32_t value = 0;
      xml::ParseNumber(text, &value);
      const auto v = static_cast<std::int32_t>(value);
      std::u16string start;
      if (EqualsNoCase(text, "default")) {
        start = u"<case value=\"" + XmlAttributeText(link::utf8_to_utf16(text)) + u"\">\n";
      } else {
        std::u16string name;
        if (names) {
          char format[96];
          std::snprintf(format, sizeof(format),
                        "entry[translate(@value,'abcdef','ABCDEF')=\"0x%%0%dX\"]/@name",
                        static_cast<int>(text.size()) - 2);
          char query[160];
          std::snprintf(query, sizeof(query), format, value);
          std::string found;
          if (QueryAttribute(doc_, names, query, &found)) name = CutUtf16(found, 63);
        }
        // A value that names no entry is written as the number alone, which the reader takes.
        start = name.empty() ? u"<case value=\"" + Decimal(v) + u"\">\n"
                             : u"<case value=\"" + Decimal(v) + u" (" + XmlAttributeText(name) +
                                   u")\">\n";
      }
      sink_.Append(start);
      if (const pugi::xml_node first = Query(doc_, e, "field")) {
        if (List(first) == 0) return 0;
      }
      sink_.Append(u"</case>\n");
    }
    return 1;
  }

  xml::DocumentData& doc_;
  TextSink& sink_;
};

}  // namespace

}  // namespace merovan::messages

int InstantiateMessageSchema(const char16_t* name, char16_t* buffer, DWORD* size) {
  using namespace merovan;
  using namespace merovan::messages;
  if (name == nullptr || size == nullptr) return 0;
  InitMessageParser();
  const std::string wanted = link::utf16_to_utf8(link::wide_view(name));
  IXMLDOMDocument2Ptr doc;
  const pugi::xml_node message = FindMessageExactly(wanted, &doc);
  if (!message) {
    SetLastMVWError(nullptr, MVWERR_MESSAGE_TYPE_NOT_FOUND);
    return 0;
  }
  xml::DocumentData& data = *doc.data();
  const bool headerOnly = wanted == "Header";
  if (!headerOnly && buffer != nullptr && *size >= sizeof(char16_t)) buffer[0] = u'\0';
  TextSink sink(buffer, size);
  Instantiator instantiator(data, sink);
  if (!headerOnly) {
    std::uint32_t classValue = 0, code = 0;
    xml::ParseNumber(xml::NodeText(Query(data, message, "header/class")), &classValue);
    xml::ParseNumber(xml::NodeText(Query(data, message, "header/code")), &code);
    sink.Append(u"<message name=\"" + XmlAttributeText(link::utf8_to_utf16(wanted)) + u"\">\n");
    sink.Append(u"<Header>\n");
    const pugi::xml_node header = Query(data, data.doc, "//message[@name=\"Header\"]");
    for (pugi::xml_node f = Query(data, header, "field"); f; f = NextElementSibling(f)) {
      if (!IsElementNamed(f, "field")) continue;
      const std::u16string fieldName = CutUtf16(f.attribute("name").value(), 63);
      char text[160];
      if (fieldName == u"Class") {
        std::snprintf(text, sizeof(text), "<Class value=\"0x%02X\"/>", classValue);
        sink.Append(link::utf8_to_utf16(text));
      } else if (fieldName == u"Code") {
        std::snprintf(text, sizeof(text),
                      "<Code switch=\"Class\">  <case value=\"%d\">    <Code value=\"%d\"/>  "
                      "</case></Code>",
                      static_cast<int>(classValue), static_cast<int>(code));
        sink.Append(link::utf8_to_utf16(text));
      } else {
        instantiator.Field(f);
      }
    }
    sink.Append(u"</Header>\n");
  }
  const pugi::xml_node first = Query(data, message, "field");
  const int result = first ? instantiator.List(first) : 0;
  if (!headerOnly) sink.Append(u"</message>\n");
  return result;
}
