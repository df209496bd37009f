// InstantiateMessageSchema: a schema message turned into the instance text of a new message,
// every field holding its schema default. The text has no indentation; start and end tags end
// their lines, except inside the header's Class and Code elements.
#include <cstdio>
#include <string>

#include "merovan/errors.h"
#include "merovan/link/wide_text.h"
#include "merovan/link/xml_document.h"
#include "merovan/message_instance.h"
#include "merovan/message_parser.h"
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
  // One element of the field's name, or an array of them when its size holds several elements.
  void Scalar(const pugi::xml_node& f, const std::u16string& x) {
    std::uint64_t count = 1;
    if (const pugi::xml_attribute sizeAttribute = f.attribute("size")) {
      std::uint32_t size = 0;
      xml::ParseNumber(sizeAttribute.value(), &size);
      const std::uint64_t element = ElementSize(f);
      if (element != 0 && element != size && size / element > 1) {
        count = std::min<std::uint64_t>(size / element, kMaxElements);
      }
    }
    std::u16string value;
    if (const pugi::xml_attribute fallback = f.attribute("default")) {
      value = u"<" + x + u" value=\"" + XmlAttributeText(CutUtf16(fallback.value(), 255)) +
              u"\"/>\n";
    } else {
      value = u"<" + x + u"/>\n";
    }
    if (count > 1) sink_.Append(u"<" + x + u" count=\"" + Decimal(static_cast<std::int64_t>(count)) + u"\">\n");
    for (std::uint64_t i = 0; i < count; ++i) {
      if (count > 1) sink_.Append(u"<" + x + u" index=\"" + Decimal(static_cast<std::int64_t>(i)) + u"\">\n");
      sink_.Append(value);
      if (count > 1) sink_.Append(u"</" + x + u">\n");
    }
    if (count > 1) sink_.Append(u"</" + x + u">\n");
  }

  // Bytes of one element of the field (bits for a bitfield member).
  std::uint64_t ElementSize(const pugi::xml_node& f) {
    if (!IsElementNamed(f, "field")) return 0;
    std::uint32_t size = 0;
    xml::ParseNumber(f.attribute("size").value(), &size);
    if (Query(doc_, f, "ancestor::field[@format = 'bitfield']")) return size;
    const std::string format = f.attribute("format").value();
    const std::uint32_t kind = FormatCode(std::string_view(format).substr(0, format.find(':')));
    // Unsigned numbers and addresses have their own width; signed numbers count as any other
    // format here.
    if (kind != FIELD_S8 && kind != FIELD_S16 && kind != FIELD_S32 && NaturalSize(kind) != 0) {
      return NaturalSize(kind);
    }
    switch (kind) {
      case FIELD_FIELDLIST:
      case FIELD_BITFIELD: {
        std::uint64_t total = 0;
        for (pugi::xml_node c = f.first_child(); c; c = c.next_sibling()) total += ElementSize(c);
        return kind == FIELD_BITFIELD ? total / 8 : total;
      }
      default:
        return size;
    }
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
