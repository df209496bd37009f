// The reference that the schema cache is measured against: every field is read through the
// XML access layer, and the queries of the field walk, the enumeration lookup and the union
// case lookup are compiled and evaluated for every field, as a decoder without any
// per-document cache would.
#include <cstdio>
#include <cstring>
#include <string>

#include "decoders.h"
#include "merovan/link/wide_text.h"
#include "merovan/messages/display_format.h"
#include "merovan/messages/expression.h"
#include "merovan/messages/field_alloc.h"
#include "merovan/messages/schema_cache.h"
#include "merovan/messages/schema_documents.h"
#include "merovan/link/xml_document.h"
#include "merovan/xml.h"

namespace merovan::bench {

namespace {

// Reads at most four bytes big-endian; with n = 8 only the first four are used.
std::uint32_t Be(const BYTE* p, std::uint32_t n) {
  std::uint32_t v = 0;
  for (std::uint32_t i = 0; i < n && i < 4; ++i) v = v << 8 | p[i];
  return v;
}

// bytes is the buffer size in bytes, so it holds bytes/2 code units; c_str cuts the result at the
// first terminator, and a failed read gives an empty string.
std::u16string Attr(const IXMLDOMNodePtr& node, const char16_t* name, std::uint32_t bytes) {
  std::u16string text(bytes / 2, u'\0');
  if (FAILED(XMLNodeGetAttributeText(node, name, text.data(), bytes))) return {};
  return text.c_str();
}

// The query compiled and evaluated on every use, without the layer's cache of compiled
// queries.
IXMLDOMNodePtr Query(const IXMLDOMNodePtr& node, const std::string& query) {
  // A null node gives a null result, so a query on a missing element leads to no match instead of
  // a failure.
  if (!node) return {};
  const pugi::xpath_query compiled(query.c_str());
  return xml::MakeNode(node.document(), compiled.evaluate_node(xml::EngineNode(node)));
}

// Wraps the document's root node, so absolute queries that start with // can be run from it.
IXMLDOMNodePtr Root(const IXMLDOMDocument2Ptr& doc) {
  return {doc.data(), doc.data()->doc.internal_object(), nullptr};
}

struct Walker {
  IXMLDOMDocument2Ptr doc;

  std::u16string EnumName(const IXMLDOMNodePtr& field, const std::u16string& enumName,
                          std::uint32_t value, std::uint32_t size) {
    // The enumeration named by the format's argument is looked for anywhere in the document on
    // every call.
    const IXMLDOMNodePtr element =
        Query(Root(doc), "//enum[@name = \"" + link::utf16_to_utf8(enumName) + "\"]");
    // The digit count comes from the first entry's value text minus its 0x prefix; "0x05" gives 2.
    // Without the element, two digits per byte of the field are used.
    int digits = static_cast<int>(2 * size);
    if (element) {
      digits = static_cast<int>(Attr(Query(element, "entry"), u"value", 64).size()) - 2;
    }
    char query[160];
    // With 2 digits and value 10 the query compares against "0x0a"; translate lowercases the
    // stored value, so "0x0A" in the schema matches too.
    std::snprintf(query, sizeof(query),
                  "entry[translate(@value, 'ABCDEF', 'abcdef') = \"0x%0*x\"]/@name", digits,
                  value);
    // Entries inside the field itself are tried before those of the named enumeration.
    for (const IXMLDOMNodePtr& at : {field, element}) {
      if (IXMLDOMNodePtr name = Query(at, query)) return Text(name);
    }
    // Only when no entry matches is a default entry used, and then the field's own default comes
    // before the enumeration's.
    for (const IXMLDOMNodePtr& at : {field, element}) {
      if (IXMLDOMNodePtr name = Query(at, "entry[@value = 'default']/@name")) return Text(name);
    }
    return u"Unknown";
  }

  static std::u16string Text(const IXMLDOMNodePtr& node) {
    char16_t text[48];
    // sizeof gives the buffer's size in bytes, 96 for its 48 code units.
    XMLNodeGetText(node, text, sizeof(text));
    return text;
  }

  // Walks backward from a record: a field list is searched through its children, any other record
  // is matched by its own name. When a record has no prev, the walk climbs to the parent and goes
  // on from the parent's prev, so the parents themselves are never matched.
  static PARSEDFIELD* Find(PARSEDFIELD* from, const std::u16string& name) {
    for (PARSEDFIELD* w = from; w != nullptr;) {
      if (w->kind == FIELD_FIELDLIST) {
        if (PARSEDFIELD* f = GetFieldByName(w->value.pChildren, name.c_str())) return f;
      } else if (name == w->name) {
        return w;
      }
      while (w != nullptr && w->prev == nullptr) w = w->parent;
      if (w != nullptr) w = w->prev;
    }
    return nullptr;
  }

  // One field: its attributes read through the layer, its value decoded.
  PARSEDFIELD* Field(const IXMLDOMNodePtr& node, const BYTE* d, std::uint32_t left,
                     PARSEDFIELD* parent, PARSEDFIELD* prev, bool last) {
    PARSEDFIELD* f = messages::NewField();
    f->parent = parent;
    f->prev = prev;
    f->data = const_cast<BYTE*>(d);
    std::memcpy(f->name, Attr(node, u"name", 96).c_str(), 2 * Attr(node, u"name", 96).size());
    std::uint32_t size = 0;
    // hasSize tells a missing size apart from a size of 0.
    const bool hasSize = SUCCEEDED(XMLNodeGetAttributeValue(node, u"size", &size));
    const std::u16string format = Attr(node, u"format", 512);
    const std::size_t colon = format.find(u':');
    const std::u16string arg = colon == std::u16string::npos ? u"" : format.substr(colon + 1);
    // "enum:Modes" gives the kind from "enum" and the argument "Modes"; without a colon the whole
    // text names the kind and the argument is empty.
    f->kind = messages::FormatCode(link::utf16_to_utf8(format.substr(0, colon)));
    f->hidden = Attr(node, u"visible", 64) == u"false";
    // The last field of a list without a size takes every byte left; field lists are left out
    // because their size comes from their children.
    if (last && !hasSize && f->kind != FIELD_FIELDLIST) size = left;
    // The size is capped by the bytes left: a size of 8 with 5 bytes left becomes 5.
    f->size = size < left ? size : left;
    std::memcpy(f->text, arg.c_str(), 2 * std::min<std::size_t>(arg.size(), 47));
    switch (f->kind) {
      case FIELD_ENUM: {
        f->value.dwValue = Be(d, f->size);
        const std::u16string name = EnumName(node, arg, f->value.dwValue, f->size);
        // The text is cleared first so that a shorter name leaves no units of the argument behind
        // it.
        std::memset(f->text, 0, sizeof(f->text));
        std::memcpy(f->text, name.c_str(), 2 * std::min<std::size_t>(name.size(), 47));
        break;
      }
      case FIELD_FIELDLIST:
      case FIELD_VARIABLELIST: {
        std::uint32_t count = 1;
        if (f->kind == FIELD_VARIABLELIST) {
          // The count is the value of the earlier field named in the argument; a Channel_Count of
          // 2 gives 2, and no such field gives 0.
          PARSEDFIELD* n = Find(prev != nullptr ? prev : parent, arg);
          count = n != nullptr ? n->value.dwValue : 0;
        }
        f->kind = FIELD_FIELDLIST;
        f->value.pChildren = List(node, d, left, f);
        std::uint32_t total = 0;
        for (PARSEDFIELD* c = f->value.pChildren; c != nullptr; c = c->next) total += c->size;
        // total is one element's size, so two elements of 2 bytes make a size of 4; with a count
        // of 0 the size is 0, though the children were still decoded once.
        f->size = total * count;
        for (std::uint32_t i = 1; i < count; ++i) List(node, d + i * total, left, f);
        break;
      }
      case FIELD_BITFIELD: {
        f->kind = FIELD_FIELDLIST;
        const std::uint32_t v = Be(d, f->size);
        // The members are cut from the top bit down: remaining drops by each width before the
        // shift, so a 4-bit first member of a 2-byte field takes v >> 12 & 0xF.
        int remaining = static_cast<int>(f->size * 8);
        PARSEDFIELD* last = nullptr;
        for (IXMLDOMNodePtr m = Query(node, "field"); m; m = XMLNodeNext(m)) {
          std::uint32_t width = 0;
          XMLNodeGetAttributeValue(m, u"size", &width);
          remaining -= static_cast<int>(width);
          const BYTE bits = static_cast<BYTE>(v >> remaining & ((1u << width) - 1));
          // Each member is decoded from its own one-byte copy, with 1 byte left; the local byte is
          // gone after the loop, so data is then replaced by the member's own copy.
          PARSEDFIELD* member = Field(m, &bits, 1, f, last, false);
          member->data = messages::OwnBytes(member, &bits, 1);
          (last != nullptr ? last->next : f->value.pChildren) = member;
          last = member;
        }
        break;
      }
      case FIELD_DERIVED: {
        // The argument is the display text followed by one expression after each colon; "%d
        // channels:Channel_Count" gives one number.
        std::string text = link::utf16_to_utf8(arg);
        std::vector<messages::DisplayArg> args;
        std::size_t at = text.find(':');
        const std::u16string display = link::utf8_to_utf16(text.substr(0, at));
        while (at != std::string::npos) {
          const std::size_t next = text.find(':', at + 1);
          // The kind is U32 while the expressions run and is set back to DERIVED afterwards.
          f->kind = FIELD_U32;
          args.emplace_back(messages::EvaluateExpression(f, text.substr(at + 1, next - at - 1)).number);
          at = next;
        }
        f->kind = FIELD_DERIVED;
        const std::u16string shown = messages::FormatDisplay(display, args);
        std::memset(f->text, 0, sizeof(f->text));
        std::memcpy(f->text, shown.c_str(), 2 * std::min<std::size_t>(shown.size(), 47));
        break;
      }
      case FIELD_IPV6ADDRESS:
        std::memcpy(f->value.abData, d, 16);
        break;
      // These kinds point at the frame's own bytes rather than holding a copy.
      case FIELD_DATE: case FIELD_STRING: case FIELD_BCD: case FIELD_DUMP: case FIELD_MACADDRESS:
        f->value.pbData = const_cast<BYTE*>(d);
        break;
      default:
        f->value.dwValue = Be(d, f->size);
        break;
    }
    const std::uint32_t width = f->kind == FIELD_U16 ? 2 : f->kind == FIELD_U32 ? 4 : 0;
    // A U16 or U32 whose size is not its width becomes a list of elements; a U16 named Samples
    // with size 6 gives Samples[0], Samples[1] and Samples[2], and bytes that do not fill a whole
    // element are not read.
    if (width != 0 && f->size != width) {  // an array of numbers
      f->kind = FIELD_FIELDLIST;
      PARSEDFIELD* last = nullptr;
      for (std::uint32_t i = 0; i < f->size / width; ++i) {
        PARSEDFIELD* e = messages::NewField();
        std::u16string name = f->name + (u"[" + link::utf8_to_utf16(std::to_string(i)) + u"]");
        std::memcpy(e->name, name.c_str(), 2 * std::min<std::size_t>(name.size(), 47));
        e->kind = width == 2 ? FIELD_U16 : FIELD_U32;
        e->size = width;
        e->value.dwValue = Be(d + i * width, width);
        e->parent = f;
        e->prev = last;
        (last != nullptr ? last->next : f->value.pChildren) = e;
        last = e;
      }
    }
    return f;
  }

  // Decodes every field child of the list node in order; used moves by each chain's size, so each
  // field starts where the one before ended.
  PARSEDFIELD* List(const IXMLDOMNodePtr& listNode, const BYTE* d, std::uint32_t left,
                    PARSEDFIELD* parent) {
    PARSEDFIELD* head = nullptr;
    PARSEDFIELD* last = nullptr;
    std::uint32_t used = 0;
    for (IXMLDOMNodePtr node = Query(listNode, "field"); node; node = XMLNodeNext(node)) {
      // The next node is found first so that a field with no next can be told it is the last one
      // and may take the rest of the bytes.
      const IXMLDOMNodePtr next = XMLNodeNext(node);
      const std::u16string format = Attr(node, u"format", 512);
      PARSEDFIELD* chain = nullptr;
      if (format.rfind(u"union:", 0) == 0) {
        // The union's selector is the earlier field named after "union:", searched from the last
        // record built so far or else from the parent.
        PARSEDFIELD* selector = Find(last != nullptr ? last : parent, format.substr(6));
        PARSEDFIELD* following = nullptr;
        std::uint32_t offset = 0;
        // With no earlier selector, the union's size attribute is taken as the distance to the
        // next field node, which is decoded ahead of time only to read its value and then freed.
        if (selector == nullptr && next &&
            SUCCEEDED(XMLNodeGetAttributeValue(node, u"size", &offset)) && offset < left - used) {
          selector = following = Field(next, d + used + offset, left - used - offset, parent,
                                       nullptr, false);
        }
        const IXMLDOMNodePtr first = Query(node, "entry[@value != \"default\"]");
        // The digit count comes from the first non-default entry's value, as in EnumName; without
        // a selector the value 0 is used.
        const int digits = static_cast<int>(Attr(first, u"value", 64).size()) - 2;
        char query[128];
        std::snprintf(query, sizeof(query),
                      "entry[translate(@value, 'ABCDEF', 'abcdef') = \"0x%0*x\"]", digits,
                      selector != nullptr ? selector->value.dwValue : 0);
        IXMLDOMNodePtr entry = Query(node, query);
        if (!entry) entry = Query(node, "entry[@value = \"default\"]");
        FreeFieldList(following);
        // The chosen entry's fields are decoded as a list at the union's own offset, and that
        // chain is spliced into this list.
        chain = List(entry, d + used, left - used, parent);
      } else {
        chain = Field(node, d + used, left - used, parent, last, !next);
      }
      while (chain != nullptr) {
        PARSEDFIELD* following = chain->next;
        // Each record of the chain is linked after last and its next is cleared, so a chain of
        // several records from a union joins in order.
        chain->prev = last;
        chain->next = nullptr;
        (last != nullptr ? last->next : head) = chain;
        last = chain;
        used += chain->size;
        chain = following;
      }
    }
    return head;
  }
};

}  // namespace

PARSEDFIELD* NaiveDecode(const limp_msg* frame) {
  const BYTE* f = reinterpret_cast<const BYTE*>(frame);
  HRESULT hr = S_OK;
  // The schema document is chosen by the class byte at offset 9.
  Walker walker{messages::DocumentForClass(f[9], &hr)};
  const IXMLDOMNodePtr header = Query(Root(walker.doc), "//message[@name = \"Header\"]");
  PARSEDFIELD* head = messages::NewField();
  std::memcpy(head->name, u"Header", 12);
  head->kind = FIELD_FIELDLIST;
  head->size = 10;
  // The Header message of the schema decodes the first 10 bytes into their own list.
  head->value.pChildren = walker.List(header, f, 10, head);
  char query[96];
  // The message is found by class and code in upper-case hex; class 0x05 and code 0x01 give "0x05"
  // and "0x01".
  std::snprintf(query, sizeof(query),
                "//message[header[class = \"0x%02X\" and code = \"0x%02X\"]]", f[9], f[8]);
  const IXMLDOMNodePtr message = Query(Root(walker.doc), query);
  // Length counts from byte 8 and the fields start at byte 12, so a Length of 0x30 leaves 44
  // bytes.
  const std::uint32_t left = Be(f + 4, 2) - 4;
  // The message's fields are decoded from offset 12 with no parent and are chained after Header.
  head->next = walker.List(message, f + 12, left, nullptr);
  return head;
}

}  // namespace merovan::bench
