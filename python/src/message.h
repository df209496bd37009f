// Message: one frame decoded by the message schemas into a tree of fields, held together with
// the frame it was decoded from. Field: a view of one node of that tree.
//
// A Message owns its frame bytes and the library's field tree, which points into them. Setting
// a field writes the value into the tree, has the library compose the tree into a new frame
// and decodes that frame again, so the tree, the texts and the frame always agree (a changed
// union selector picks its case, an enumeration shows its new name). Field views taken before
// such a change find their node again by its position; when the change removed it they raise
// FieldNotFound.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "frame.h"
#include "merovan/parsed_message.h"

namespace merovan::python {

struct MessageState {
  MessageState() = default;
  MessageState(const MessageState&) = delete;
  MessageState& operator=(const MessageState&) = delete;
  ~MessageState();

  // Decodes bytes (a whole, checked frame) and, on success, makes them and their tree this
  // state's, releasing the previous tree. On failure the state is unchanged (SchemaError).
  void decode(std::vector<std::uint8_t> bytes);

  // The tree composed by the library into frame bytes (SchemaError on failure).
  std::vector<std::uint8_t> compose();

  const limp_msg* frame_ptr() const { return reinterpret_cast<const limp_msg*>(frame.data()); }
  bool holds(const BYTE* p, std::size_t n) const {
    return p != nullptr && p >= frame.data() && n <= frame.size() &&
           p <= frame.data() + frame.size() - n;
  }

  std::vector<std::uint8_t> frame;  // the frame the tree points into; never resized in place
  PARSEDMESSAGE msg{};
  std::uint64_t generation = 0;     // advances with every decode
};

class Field;

class Message {
 public:
  explicit Message(std::shared_ptr<MessageState> state) : state_(std::move(state)) {}
  static Message parse(const Frame& frame);

  Frame frame() const;
  Frame to_frame() const;
  std::string to_instance() const;

  // The record a path (or a top-level index) names (FieldNotFound when none).
  PARSEDFIELD* resolve(pybind11::handle key) const;
  PARSEDFIELD* resolve(const std::string& path) const;
  PARSEDFIELD* resolve(long index) const;
  // Sets values: each (record, value) pair is written into the tree, then the tree is composed
  // and decoded again; nothing changes when any value or the composition fails.
  void assign(const std::vector<std::pair<PARSEDFIELD*, pybind11::handle>>& values);

  const std::shared_ptr<MessageState>& state() const { return state_; }

 private:
  std::shared_ptr<MessageState> state_;
};

class Field {
 public:
  Field(std::shared_ptr<MessageState> state, PARSEDFIELD* record);
  // The node, found again by its position when the message changed since.
  PARSEDFIELD* get() const;
  const std::shared_ptr<MessageState>& state() const { return state_; }

 private:
  std::shared_ptr<MessageState> state_;
  mutable PARSEDFIELD* record_;
  mutable std::uint64_t generation_;
  std::vector<int> position_;  // sibling index at each level, from the top
  std::u16string name_;
};

// Releases a frame that the library's conversions made. The library records such frames as its
// own until they are released through a message; plain free() would leave the record behind.
void release_converted_frame(limp_msg* frame);

// Position helpers shared by messages and fields.
std::string field_path(PARSEDFIELD* record);
std::u16string base_name(const char16_t* name);
bool is_array(const PARSEDFIELD* record);
PARSEDFIELD* resolve_path(PARSEDFIELD* top, const std::string& path, bool searchFirst);

void register_message(pybind11::module_& m, pybind11::class_<Message>& message,
                      pybind11::class_<Field>& field);

}  // namespace merovan::python
