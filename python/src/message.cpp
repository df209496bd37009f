/*
 * Decodes a frame into the library's field tree, composes the tree back into frame bytes, and
 * turns dotted, indexed paths into tree records. MessageState owns both the frame bytes and the
 * tree, which points into them. decode replaces both together and advances the generation counter;
 * compose only asks the library for new bytes. Message::assign writes staged values into the tree,
 * composes it, then decodes the composed bytes so that the tree's texts match the frame, restoring
 * through the undo record when any step throws. Field keeps the sibling-index route and full name
 * of its node, and walks that route again whenever the generation has moved on.
 */
#include "message.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "errors.h"
#include "field_values.h"
#include "merovan/bstr.h"
#include "merovan/errors.h"
#include "merovan/field_text.h"
#include "merovan/message_convert.h"
#include "merovan/message_instance.h"
#include "merovan/message_parser.h"
#include "wide_text.h"

namespace py = pybind11;

namespace merovan::python {

namespace {

// Used in error text; class 3 and code 0x1A give "class 0x03 code 0x1A", which fits the 40-char
// buffer.
std::string class_code_text(const limp_msg* frame) {
  char text[40];
  std::snprintf(text, sizeof text, "class 0x%02X code 0x%02X", frame->hdr.msgClass,
                frame->hdr.code);
  return text;
}

// Index of the record among its siblings.
int sibling_index(const PARSEDFIELD* record) {
  // Counts the prev links, so the first sibling is 0 and the third is 2.
  int i = 0;
  for (const PARSEDFIELD* p = record->prev; p != nullptr; p = p->prev) ++i;
  return i;
}

// One dot-separated part of a path: the base name, then zero or more bracketed indexes in order.
struct Segment {
  std::u16string base;
  std::vector<long> indexes;
};

// "Items[2][0].Value" gives {Items, [2, 0]} and {Value, []}. Any malformed part raises
// FieldNotFound, never a partial result.
std::vector<Segment> split_path(const std::string& path) {
  std::vector<Segment> segments;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = path.find('.', start);
    const std::string part = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    Segment s;
    const std::size_t bracket = part.find('[');
    s.base = to_wide(part.substr(0, bracket));
    std::size_t i = bracket;
    // i is npos when the part has no '[', so the loop is skipped.
    while (i != std::string::npos && i < part.size()) {
      const std::size_t close = part.find(']', i);
      // The first check catches text after a ']' that does not open another bracket, as in
      // "a[1]x"; the last catches "[]".
      if (part[i] != '[' || close == std::string::npos || close == i + 1)
        fail(ErrorKind::FieldNotFound, "malformed field path '" + path + "'");
      const std::string number = part.substr(i + 1, close - i - 1);
      char* end = nullptr;
      const long index = std::strtol(number.c_str(), &end, 10);
      // *end != 0 rejects "1x", and negative indexes are refused.
      if (end == nullptr || *end != 0 || index < 0)
        fail(ErrorKind::FieldNotFound, "malformed field path '" + path + "'");
      s.indexes.push_back(index);
      i = close + 1;
    }
    // An empty base comes from "", "a..b", ".x" or a part that starts with '['.
    if (s.base.empty()) fail(ErrorKind::FieldNotFound, "malformed field path '" + path + "'");
    segments.push_back(std::move(s));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return segments;
}

// Looks only along this one level, returning the first sibling whose name matches once any bracket
// suffix is cut off.
PARSEDFIELD* find_sibling(PARSEDFIELD* chain, const std::u16string& base) {
  for (PARSEDFIELD* f = chain; f != nullptr; f = f->next)
    if (base_name(f->name) == base) return f;
  return nullptr;
}

// Depth-first, pre-order, as the library's search by name goes, comparing base names.
PARSEDFIELD* find_anywhere(PARSEDFIELD* chain, const std::u16string& base) {
  for (PARSEDFIELD* f = chain; f != nullptr; f = f->next) {
    if (base_name(f->name) == base) return f;
    // Only field lists have children to search.
    if (f->kind == FIELD_FIELDLIST)
      if (PARSEDFIELD* found = find_anywhere(f->value.pChildren, base)) return found;
  }
  return nullptr;
}

}  // namespace

// --- MessageState -----------------------------------------------------------------------------

MessageState::~MessageState() {
  if (msg.fields != nullptr) FreeFieldList(msg.fields);
}

// Parsing goes into a local message first, so a failure leaves the current tree, frame and
// generation as they were. The bytes must hold a whole frame, because they are read as one through
// its header.
void MessageState::decode(std::vector<std::uint8_t> bytes) {
  PARSEDMESSAGE parsed{};
  const auto* decoded = reinterpret_cast<const limp_msg*>(bytes.data());
  const HRESULT hr = ParseMessage(decoded, &parsed);
  if (FAILED(hr)) {
    // A partial tree from the failed parse is freed before the error is raised.
    if (parsed.fields != nullptr) FreeFieldList(parsed.fields);
    fail_library(ErrorKind::Schema, "no message schema decodes " + class_code_text(decoded), hr, 0);
  }
  // The old tree is freed only after the new parse has succeeded.
  if (msg.fields != nullptr) FreeFieldList(msg.fields);
  msg = parsed;
  frame = std::move(bytes);  // the buffer moves, its bytes stay where the tree points
  // Field views compare against this counter to learn that their cached records belong to a freed
  // tree.
  ++generation;
}

// The library allocates the composed frame itself. Its limp_len bytes are copied out before the
// frame is released, because the buffer is gone after the release.
std::vector<std::uint8_t> MessageState::compose() {
  limp_msg* composed = nullptr;
  const HRESULT hr = ConvertMessage(&msg, &composed);
  if (FAILED(hr) || composed == nullptr)
    fail_library(ErrorKind::Schema, "the library cannot compose this " + to_utf8(terminated(msg.name, kFieldNameUnits)) + " message", hr, 0);
  const auto* p = reinterpret_cast<const std::uint8_t*>(composed);
  std::vector<std::uint8_t> bytes(p, p + limp_len(composed));
  release_converted_frame(composed);
  return bytes;
}

void release_converted_frame(limp_msg* frame) {
  // Only the frame member is set and the rest stays zeroed, so the message carries nothing but the
  // frame to release.
  PARSEDMESSAGE owner{};
  owner.frame = frame;
  DestroyMessage(&owner);
}

// --- Paths ------------------------------------------------------------------------------------

std::u16string base_name(const char16_t* name) {
  // Cuts at the first '[': "Items[2]" gives "Items". A name without a bracket comes back whole,
  // because substr with npos takes the rest.
  std::u16string_view text = terminated(name, kFieldNameUnits);
  const std::size_t bracket = text.find(u'[');
  return std::u16string(text.substr(0, bracket));
}

// A field list counts as an array when its first child carries the list's base name with "[0]".
// "Items" whose first child is "Items[0]" is one. A list with no children is not.
bool is_array(const PARSEDFIELD* record) {
  if (record->kind != FIELD_FIELDLIST || record->value.pChildren == nullptr) return false;
  return terminated(record->value.pChildren->name, kFieldNameUnits) ==
         base_name(record->name) + u"[0]";
}

// The ancestors are gathered with the root first. A child of an array adds "[i]" instead of
// ".name", so Items, then its element Items[1], then Value, give "Items[1].Value".
std::string field_path(PARSEDFIELD* record) {
  std::vector<PARSEDFIELD*> chain;
  for (PARSEDFIELD* f = record; f != nullptr; f = f->parent) chain.insert(chain.begin(), f);
  std::string path;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    PARSEDFIELD* f = chain[i];
    if (i > 0 && is_array(chain[i - 1])) {
      path += "[" + std::to_string(sibling_index(f)) + "]";
      continue;
    }
    if (!path.empty()) path += ".";
    path += to_utf8(base_name(f->name));
  }
  return path;
}

// Each segment is looked up among the children reached so far. Its indexes step into array
// elements, and every segment except the last must land on a field list whose children become the
// next level.
PARSEDFIELD* resolve_path(PARSEDFIELD* top, const std::string& path, bool searchFirst) {
  const std::vector<Segment> segments = split_path(path);
  PARSEDFIELD* chain = top;
  PARSEDFIELD* record = nullptr;
  for (std::size_t k = 0; k < segments.size(); ++k) {
    const Segment& s = segments[k];
    if (chain == nullptr) fail(ErrorKind::FieldNotFound, "no field '" + path + "' in this message");
    record = find_sibling(chain, s.base);
    // Only the first segment may fall back to the depth-first search, so "Value" can name a nested
    // field. Later segments must be direct children.
    if (record == nullptr && k == 0 && searchFirst) record = find_anywhere(chain, s.base);
    if (record == nullptr) fail(ErrorKind::FieldNotFound, "no field '" + path + "' in this message");
    for (long index : s.indexes) {
      if (!is_array(record))
        fail(ErrorKind::FieldNotFound, "'" + to_utf8(base_name(record->name)) +
                                           "' is not an array, in '" + path + "'");
      PARSEDFIELD* element = record->value.pChildren;
      // Index 2 follows two next links from the first element. Running off the end leaves element
      // null and raises out of range.
      for (long i = 0; element != nullptr && i < index; ++i) element = element->next;
      if (element == nullptr)
        fail(ErrorKind::FieldNotFound, "index " + std::to_string(index) + " is out of range, in '" + path + "'");
      record = element;
    }
    if (k + 1 < segments.size()) {
      if (record->kind != FIELD_FIELDLIST)
        fail(ErrorKind::FieldNotFound, "'" + to_utf8(base_name(record->name)) +
                                           "' holds no fields, in '" + path + "'");
      chain = record->value.pChildren;
    }
  }
  return record;
}

// --- Message ----------------------------------------------------------------------------------

Message Message::parse(const Frame& frame) {
  auto state = std::make_shared<MessageState>();
  state->decode(frame.bytes());
  return Message(std::move(state));
}

Frame Message::frame() const { return Frame::adopt(state_->frame_ptr()); }

Frame Message::to_frame() const { return Frame::adopt(state_->compose()); }

std::string Message::to_instance() const {
  DWORD size = 0;
  HRESULT hr = CreateMessageXMLInstance(&state_->msg, nullptr, &size);
  if (FAILED(hr)) fail_library(ErrorKind::Schema, "the library cannot write this message as an instance", hr, 0);
  std::vector<char16_t> text(size / sizeof(char16_t) + 2, 0);
  DWORD capacity = static_cast<DWORD>(text.size() * sizeof(char16_t));
  hr = CreateMessageXMLInstance(&state_->msg, text.data(), &capacity);
  if (FAILED(hr)) fail_library(ErrorKind::Schema, "the library cannot write this message as an instance", hr, 0);
  return to_utf8(terminated(text.data(), text.size()));
}

// Negative indexes count from the end, as in Python: -1 with 5 top-level fields gives 4. Only
// top-level fields are reachable this way.
PARSEDFIELD* Message::resolve(long index) const {
  const long count = static_cast<long>(GetFieldCount(state_->msg.fields));
  const long i = index < 0 ? index + count : index;
  if (i < 0 || i >= count) throw py::index_error("field index out of range");
  return GetFieldByIndex(state_->msg.fields, static_cast<int>(i));
}

PARSEDFIELD* Message::resolve(const std::string& path) const {
  return resolve_path(state_->msg.fields, path, true);
}

PARSEDFIELD* Message::resolve(py::handle key) const {
  if (py::isinstance<py::int_>(key)) return resolve(key.cast<long>());
  if (!py::isinstance<py::str>(key)) throw py::type_error("a field is named by a path (str) or an index (int)");
  return resolve(key.cast<std::string>());
}

// All values are staged before one compose. The composed bytes are then decoded again, so union
// cases and enumeration names follow the new values.
void Message::assign(const std::vector<std::pair<PARSEDFIELD*, py::handle>>& values) {
  Undo undo;
  // Set before anything is staged, so the restore can bring back the frame as it was before the
  // call.
  undo.frame = state_->frame;
  std::vector<std::uint8_t> composed;
  try {
    for (const auto& [record, value] : values) stage_value(*state_, record, value, undo);
    composed = state_->compose();
  } catch (...) {
    undo.restore(*state_);
    throw;
  }
  // This is a separate try because composed is moved into decode. A failed decode leaves the state
  // as it was, and the staged writes are then undone.
  try {
    state_->decode(std::move(composed));
  } catch (...) {
    undo.restore(*state_);
    throw;
  }
}

// --- Field ------------------------------------------------------------------------------------

Field::Field(std::shared_ptr<MessageState> state, PARSEDFIELD* record)
    : state_(std::move(state)), record_(record), generation_(state_->generation) {
  // Records the route from the root, e.g. [2, 0, 3]. The full name, bracket included, is kept to
  // verify the node found later.
  for (PARSEDFIELD* f = record; f != nullptr; f = f->parent) position_.insert(position_.begin(), sibling_index(f));
  name_ = std::u16string(terminated(record->name, kFieldNameUnits));
}

PARSEDFIELD* Field::get() const {
  // While no decode has happened since, the cached pointer is still in the live tree.
  if (generation_ == state_->generation) return record_;
  PARSEDFIELD* chain = state_->msg.fields;
  PARSEDFIELD* found = nullptr;
  for (std::size_t level = 0; level < position_.size(); ++level) {
    // Each level is walked by sibling index. A non-list at an intermediate level clears chain, so
    // the next level finds nothing.
    found = chain == nullptr ? nullptr : GetFieldByIndex(chain, position_[level]);
    if (found == nullptr) break;
    if (level + 1 < position_.size()) chain = found->kind == FIELD_FIELDLIST ? found->value.pChildren : nullptr;
  }
  // A node at the same position but with another full name counts as gone, e.g. after a union
  // switched its case.
  if (found == nullptr || name_ != terminated(found->name, kFieldNameUnits))
    fail(ErrorKind::FieldNotFound,
         "field '" + to_utf8(name_) + "' is no longer in the message (a change rearranged it)");
  // The cache is refreshed, so later calls take the fast path until the next decode.
  record_ = found;
  generation_ = state_->generation;
  return found;
}

}  // namespace merovan::python
