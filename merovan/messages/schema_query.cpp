/*
 * Query helpers over schema and instance documents. Schema queries go through SchemaCache::Select,
 * so each result is kept per document. Instance queries are compiled once by their text in one
 * shared table and evaluated with pugixml. ChildNamed, FirstElementBelow, InMessageNamed and
 * MessageIndex find elements by name and an AttributeTest without the XPath engine, and a
 * MessageIndex must be built with Build before Find is called on it.
 */
#include "merovan/messages/schema_query.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "merovan/desktop/registry_documents.h"
#include "merovan/messages/ascii.h"
#include "merovan/messages/schema_cache.h"

namespace merovan::messages {

namespace {

// Compiled queries shared by every instance document, by their text.
class CompiledQueries {
 public:
  // The first lookup holds the lock only while searching, and compiling happens outside it; when
  // two threads compile the same text, emplace keeps the entry stored first and both get that one.
  std::shared_ptr<const pugi::xpath_query> Get(const std::string& text) {
    {
      std::lock_guard guard(lock_);
      auto found = queries_.find(text);
      if (found != queries_.end()) return found->second;
    }
    // pugixml throws xpath_exception here for text it cannot compile; nothing is stored then, and
    // InstanceQuery catches the exception.
    auto compiled = std::make_shared<const pugi::xpath_query>(text.c_str());
    std::lock_guard guard(lock_);
    // Queries filled in with names could grow without bound; start afresh then.
    if (queries_.size() >= kCapacity) queries_.clear();
    return queries_.emplace(text, std::move(compiled)).first->second;
  }

 private:
  static constexpr std::size_t kCapacity = 4096;
  std::mutex lock_;
  std::unordered_map<std::string, std::shared_ptr<const pugi::xpath_query>> queries_;
};

CompiledQueries& InstanceQueries() {
  static CompiledQueries queries;
  return queries;
}

}  // namespace

pugi::xml_node Query(xml::DocumentData& schema, const pugi::xml_node& context,
                     const std::string& query) {
  // node() is empty when the first result is an attribute, so attribute queries go through
  // QueryAttribute instead.
  return SchemaCache::Of(schema)->Select(context, query).node();
}

bool QueryAttribute(xml::DocumentData& schema, const pugi::xml_node& context,
                    const std::string& query, std::string* text) {
  const pugi::xpath_node found = SchemaCache::Of(schema)->Select(context, query);
  if (!found) return false;
  *text = xml::NodeText(found);
  return true;
}

pugi::xml_node InstanceQuery(const pugi::xml_node& context, const std::string& query) {
  // An empty context returns an empty node without compiling the query.
  if (!context) return {};
  try {
    return InstanceQueries().Get(query)->evaluate_node(context).node();
  } catch (const pugi::xpath_exception&) {
    return {};  // a name that cannot stand in a query names no element
  } catch (const std::bad_alloc&) {
    return {};
  }
}

bool AttributeTest::Holds(const pugi::xml_node& node) const {
  // kNone holds for any node, even one without the attribute.
  if (kind == Kind::kNone) return true;
  const pugi::xml_attribute a = node.attribute(attribute);
  if (!a) return false;
  const std::string_view text = a.value();
  switch (kind) {
    case Kind::kPresent:
      return true;
    case Kind::kEquals:
      return text == value;
    default:
      // Every other kind is a prefix test: a value of "enum:" holds for "enum:Colors", and an
      // empty value holds for any present attribute.
      return text.substr(0, value.size()) == value;
  }
}

namespace {
bool Matches(const pugi::xml_node& n, const char* name, const AttributeTest& test) {
  // The name must match exactly, namespace prefix included, unlike IsElementNamed.
  return n.type() == pugi::node_element && std::strcmp(n.name(), name) == 0 && test.Holds(n);
}
}  // namespace

pugi::xml_node ChildNamed(const pugi::xml_node& parent, const char* name, const AttributeTest& test) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
    if (Matches(c, name, test)) return c;
  }
  return {};
}

pugi::xml_node FirstElementBelow(const pugi::xml_node& parent, const char* name,
                                 const AttributeTest& test) {
  // Returns the first element child of the first matching child that has one; matching children
  // with no element children are passed over.
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
    if (!Matches(c, name, test)) continue;
    for (pugi::xml_node g = c.first_child(); g; g = g.next_sibling()) {
      if (g.type() == pugi::node_element) return g;
    }
  }
  return {};
}

pugi::xml_node SiblingNamed(const pugi::xml_node& context, const char* name) {
  // The parent's children include context itself, so context is returned when it is the first
  // child of that name.
  return ChildNamed(context.parent(), name);
}

pugi::xml_node InMessageNamed(const pugi::xml_node& context, const char* name,
                              const AttributeTest& test) {
  // Every `message` ancestor's descendants: those of the outermost hold all the others.
  pugi::xml_node outermost;
  for (pugi::xml_node a = context.parent(); a; a = a.parent()) {
    if (a.type() == pugi::node_element && std::strcmp(a.name(), "message") == 0) outermost = a;
  }
  if (!outermost) return {};
  // Document order below it: depth first, each node before its children.
  pugi::xml_node n = outermost.first_child();
  while (n) {
    if (Matches(n, name, test)) return n;
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n != outermost && !n.next_sibling()) n = n.parent();
    if (n == outermost) break;
    n = n.next_sibling();
  }
  return {};
}

std::size_t NameHash(std::string_view name) {
  // 64-bit FNV-1a: XOR each byte into the hash, then multiply by the FNV prime.
  std::size_t h = 1469598103934665603ull;
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h;
}

void MessageIndex::Build(const pugi::xml_node& outermost) {
  message = outermost;
  nodes.clear();
  // The same preorder walk as InMessageNamed, so nodes holds the elements in document order.
  for (pugi::xml_node n = outermost.first_child(); n;) {
    if (n.type() == pugi::node_element) nodes.push_back(n);
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n != outermost && !n.next_sibling()) n = n.parent();
    n = n == outermost ? pugi::xml_node() : n.next_sibling();
  }
  std::size_t size = 16;
  while (size < 2 * nodes.size()) size *= 2;
  first.assign(size, kNone);
  next.assign(nodes.size(), kNone);
  std::vector<std::uint32_t> last(size, kNone);
  // Open addressing: one slot per distinct name holds its first node, next chains later nodes of
  // that name in document order, and last tracks each chain's tail while building.
  for (std::uint32_t k = 0; k < nodes.size(); ++k) {
    for (std::size_t i = NameHash(nodes[k].name()) & (size - 1);; i = (i + 1) & (size - 1)) {
      if (first[i] == kNone) {
        first[i] = last[i] = k;
        break;
      }
      // A slot holding another name sends the probe to the following slot.
      if (std::strcmp(nodes[first[i]].name(), nodes[k].name()) == 0) {
        next[last[i]] = k;
        last[i] = k;
        break;
      }
    }
  }
}

pugi::xml_node MessageIndex::Find(std::string_view name,
                                                  const AttributeTest& test) const {
  const std::size_t mask = first.size() - 1;
  // Each name has one slot, so once its chain is walked without a node that passes the test, no
  // further probing is needed.
  for (std::size_t i = NameHash(name) & mask;; i = (i + 1) & mask) {
    if (first[i] == kNone) return {};
    if (name != nodes[first[i]].name()) continue;
    for (std::uint32_t k = first[i]; k != kNone; k = next[k]) {
      if (test.Holds(nodes[k])) return nodes[k];
    }
    return {};
  }
}

bool IsElementNamed(const pugi::xml_node& node, std::string_view name) {
  if (node.type() != pugi::node_element) return false;
  std::string_view local = node.name();
  const std::size_t colon = local.find(':');
  // The part before ':' is dropped, so "x:field" counts as "field".
  if (colon != std::string_view::npos) local.remove_prefix(colon + 1);
  return local == name;
}

pugi::xml_node NextElementSibling(const pugi::xml_node& node) {
  pugi::xml_node next = node.next_sibling();
  while (next && next.type() == pugi::node_comment) next = next.next_sibling();
  return next;
}

// Names go between double quotes in queries; a name holding one is not put into a query.
bool QuotableName(std::string_view name) { return name.find('"') == std::string_view::npos; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

pugi::xml_node FindMessageExactly(const std::string& name, IXMLDOMDocument2Ptr* doc) {
  // A name holding a double quote returns an empty node and leaves *doc unchanged.
  if (!QuotableName(name)) return {};
  const std::string query = "//message[@name = \"" + name + "\"]";
  // Registered documents are searched in order and the first match wins; *doc is set only then.
  for (const IXMLDOMDocument2Ptr& candidate : desktop::RegisteredDocuments()) {
    if (!candidate) continue;
    if (const pugi::xml_node message = Query(*candidate.data(), candidate.data()->doc, query)) {
      *doc = candidate;
      return message;
    }
  }
  return {};
}

}  // namespace merovan::messages
