// The Python face of messages and fields, and the functions that make messages: parse, from an
// instance text, new from the schema.
#include <cstdio>
#include <cstdlib>


#include "connection.h"
#include "errors.h"
#include "field_values.h"
#include "merovan/bstr.h"
#include "merovan/errors.h"
#include "merovan/field_text.h"
#include "merovan/message_convert.h"
#include "merovan/message_instance.h"
#include "message.h"
#include "schemas.h"
#include "wide_text.h"

namespace py = pybind11;

namespace merovan::python {

namespace {

// Two uppercase hex digits after 0x, so 10 gives '0x0A'.
std::string hex2(unsigned v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", v);
  return text;
}

// field_text gives None for formats without text; the fallback string stands in for it.
std::string text_or(py::object text, const char* otherwise) {
  return text.is_none() ? otherwise : text.cast<std::string>();
}

// Indents two spaces per level plus two, so depth 0 gives 2 spaces and depth 1 gives 4. A hidden
// field is skipped together with everything under it. A field list prints only its name and then
// its members one level deeper.
void write_tree(PARSEDFIELD* chain, int depth, std::string& out) {
  for (PARSEDFIELD* f = chain; f != nullptr; f = f->next) {
    if (f->hidden) continue;
    out += std::string(static_cast<std::size_t>(depth) * 2 + 2, ' ');
    out += to_utf8(terminated(f->name, kFieldNameUnits));
    if (f->kind == FIELD_FIELDLIST) {
      out += "\n";
      write_tree(f->value.pChildren, depth + 1, out);
    } else {
      out += " = " + text_or(field_text(f), "?") + "\n";
    }
  }
}

// Depth first, each list appended before its members. Unlike write_tree it keeps hidden fields,
// and every Field gets the same shared state.
void collect(const std::shared_ptr<MessageState>& state, PARSEDFIELD* chain, py::list& out) {
  for (PARSEDFIELD* f = chain; f != nullptr; f = f->next) {
    out.append(Field(state, f));
    if (f->kind == FIELD_FIELDLIST) collect(state, f->value.pChildren, out);
  }
}

// A field that is not a list gives an empty list, so iterating a plain field yields nothing.
py::list children(const std::shared_ptr<MessageState>& state, PARSEDFIELD* list) {
  py::list out;
  if (list->kind != FIELD_FIELDLIST) return out;
  for (PARSEDFIELD* c = list->value.pChildren; c != nullptr; c = c->next) out.append(Field(state, c));
  return out;
}

Message from_frame_bytes(const limp_msg* frame) { return Message::parse(Frame::adopt(frame)); }

Message from_instance(const std::string& text) {
  const std::u16string wide = to_wide(text);
  limp_msg* frame = nullptr;
  // The reader records its reason (an unknown message name) in the shared slot.
  SetLastMVWError(nullptr, 0);
  const HRESULT hr = ConvertMessage(wide.c_str(), &frame);
  // A success that yields no frame is treated as a failure too, so a null frame never reaches the
  // decoder.
  if (FAILED(hr) || frame == nullptr)
    fail_library(ErrorKind::Schema, "cannot read the instance text", hr, GetLastMVWError());
  // The converted frame is released on both paths, after decoding succeeds and before a decoding
  // error is rethrown.
  try {
    Message message = from_frame_bytes(frame);
    release_converted_frame(frame);
    return message;
  } catch (...) {
    release_converted_frame(frame);
    throw;
  }
}

// Creates the instance text of the named message and then reads it back through from_instance, so
// a new message goes through the same read, compose and decode path as a parsed instance text.
Message new_message(const std::string& name, Connection* connection) {
  const std::u16string wide = to_wide(name);
  BSTR text = nullptr;
  HRESULT hr = S_OK;
  DWORD code = 0;
  // With a connection, the library call and its error code are taken while Use holds the record
  // alive, with the GIL released. Without one, the shared error slot is cleared first so that the
  // code read back belongs to this call.
  if (connection != nullptr) {
    py::gil_scoped_release release;
    Connection::Use use(*connection);
    hr = CreateMerovanMessage(use.record(), wide.c_str(), &text);
    if (FAILED(hr)) code = GetLastMVWError(use.record());
  } else {
    SetLastMVWError(nullptr, 0);
    hr = CreateMerovanMessage(nullptr, wide.c_str(), &text);
    if (FAILED(hr)) code = GetLastMVWError();
  }
  // A success with no text leaves code at 0, so the message ends with the HRESULT instead of a
  // library text.
  if (FAILED(hr) || text == nullptr) fail_library(ErrorKind::Schema, "no message '" + name + "'", hr, code);
  const std::string instance = to_utf8(std::u16string_view(text, SysStringLen(text)));
  SysFreeString(text);
  return from_instance(instance);
}

// Every path is resolved before anything is assigned, so an unknown path raises before any field
// changes. Dict items come first and keywords after; a path given both ways appears twice.
std::vector<std::pair<PARSEDFIELD*, py::handle>> pairs_of(const Message& m, py::handle values, const py::kwargs& more) {
  std::vector<std::pair<PARSEDFIELD*, py::handle>> pairs;
  if (!values.is_none()) {
    if (!py::isinstance<py::dict>(values)) throw py::type_error("update() takes a dict of paths and values");
    for (auto item : py::reinterpret_borrow<py::dict>(values)) pairs.emplace_back(m.resolve(item.first), item.second);
  }
  for (auto item : more) pairs.emplace_back(m.resolve(item.first), item.second);
  return pairs;
}

}  // namespace

void register_message(py::module_& m, py::class_<Message>& message, py::class_<Field>& field) {
  message.doc() =
      "A frame decoded by the message schemas: a tree of fields with Python values.\n\n"
      "msg[path] reads a field's value and msg[path] = value sets it; a path is a field name\n"
      "('Timeout', found anywhere in the tree when it is not at the top) or names joined by\n"
      "dots with indexes for arrays ('Flags.Mode', 'Thresholds[2]', 'Channels[0].Channel_Gain').\n"
      "Setting a value composes the message back into frame bytes with the library and decodes\n"
      "them again, so texts, union cases and the frame follow at once; a value that does not\n"
      "fit raises FieldValueError and leaves the message as it was. msg.field(path) gives the\n"
      "Field with its text, offset and size.";
  // The name is read from a fixed array, bounded by kFieldNameUnits.
  message.def_property_readonly(
      "name", [](const Message& msg) { return to_str(terminated(msg.state()->msg.name, kFieldNameUnits)); },
      "The schema's name of the message ('Unknown' when no schema message matches).");
  message.def_property_readonly(
      "msg_class", [](const Message& msg) { return msg.state()->frame_ptr()->hdr.msgClass; }, "The message class.");
  message.def_property_readonly(
      "code", [](const Message& msg) { return msg.state()->frame_ptr()->hdr.code; }, "The message code.");
  message.def_property_readonly(
      "user_defined", [](const Message& msg) { return limp_user_defined(&msg.state()->frame_ptr()->hdr); },
      "The User_Defined word of the frame.");
  message.def_property_readonly(
      "description",
      [](const Message& msg) -> py::object {
        char16_t text[1024] = {};
        // A failed HRESULT from the lookup gives None, not an empty string.
        if (FAILED(GetMessageDescription(&msg.state()->msg, text, sizeof text))) return py::none();
        return to_str(terminated(text, 1024));
      },
      "The schema's description of the message, or None.");
  message.def_property_readonly("frame", &Message::frame,
                                "The frame the message holds (as decoded, or as last composed).");
  message.def("to_frame", &Message::to_frame,
              "The message composed into a frame by the library (SchemaError for a message with\n"
              "fields the library cannot encode: u64, s64, float, ipv6address).");
  message.def("to_instance", &Message::to_instance, "The message's instance text (XML).");
  // Two overloads: pybind11 tries the string path first and then the integer index.
  message.def(
      "field", [](const Message& msg, const std::string& path) { return Field(msg.state(), msg.resolve(path)); },
      py::arg("path"), "The Field a path (or a top-level index) names.");
  message.def(
      "field", [](const Message& msg, long index) { return Field(msg.state(), msg.resolve(index)); },
      py::arg("index"));
  message.def(
      "__getitem__",
      [](const Message& msg, const std::string& path) { return field_value(*msg.state(), msg.resolve(path)); },
      py::arg("path"));
  message.def(
      "__getitem__", [](const Message& msg, long index) { return field_value(*msg.state(), msg.resolve(index)); },
      py::arg("index"));
  // A single-pair assign: the message is composed and decoded again as a whole, not patched in
  // place.
  message.def(
      "__setitem__",
      [](Message& msg, const std::string& path, py::object value) { msg.assign({{msg.resolve(path), value}}); },
      py::arg("path"), py::arg("value"));
  message.def(
      "__setitem__",
      [](Message& msg, long index, py::object value) { msg.assign({{msg.resolve(index), value}}); },
      py::arg("index"), py::arg("value"));
  // resolve takes the key as given, a string or an index. A missing name (FieldNotFound) or an
  // index out of range (IndexError) gives False; any other failure propagates.
  message.def(
      "__contains__",
      [](const Message& msg, py::object key) {
        try {
          msg.resolve(key);
          return true;
        } catch (const Failure& f) {
          if (f.kind == ErrorKind::FieldNotFound) return false;
          throw;
        } catch (const py::index_error&) {
          return false;
        }
      },
      py::arg("path"));
  // Only FieldNotFound yields the default; any other failure while resolving or reading the value
  // propagates.
  message.def(
      "get",
      [](const Message& msg, const std::string& path, py::object otherwise) -> py::object {
        try {
          return field_value(*msg.state(), msg.resolve(path));
        } catch (const Failure& f) {
          if (f.kind == ErrorKind::FieldNotFound) return otherwise;
          throw;
        }
      },
      py::arg("path"), py::arg("default") = py::none(), "The value at path, or default when there is no such field.");
  // One name per top-level field, through base_name; a name that occurs more than once is listed
  // each time.
  message.def(
      "keys",
      [](const Message& msg) {
        std::vector<std::string> names;
        for (PARSEDFIELD* f = msg.state()->msg.fields; f != nullptr; f = f->next) names.push_back(to_utf8(base_name(f->name)));
        return names;
      },
      "The names of the top-level fields.");
  // The names are copied into a list first, so the iterator walks the names as they were when
  // iteration began.
  message.def("__iter__", [](const Message& msg) {
    py::list names;
    for (PARSEDFIELD* f = msg.state()->msg.fields; f != nullptr; f = f->next) names.append(to_str(base_name(f->name)));
    return names.attr("__iter__")();
  });
  message.def("__len__", [](const Message& msg) { return GetFieldCount(msg.state()->msg.fields); });
  message.def(
      "update",
      [](Message& msg, std::optional<py::dict> values, const py::kwargs& more) {
        // A missing dict becomes None, which pairs_of skips, so keywords alone also work.
        msg.assign(pairs_of(msg, values ? py::object(*values) : py::object(py::none()), more));
      },
      py::arg("values") = py::none(),
      "Sets several fields at once (a dict of paths and values, or keywords), composing once;\n"
      "nothing changes when one of them fails.");
  message.def(
      "to_dict",
      [](const Message& msg) {
        py::dict out;
        for (PARSEDFIELD* f = msg.state()->msg.fields; f != nullptr; f = f->next) {
          py::str key = to_str(base_name(f->name));
          // Where several top-level fields share one base name, the first one's value is kept and
          // the rest are skipped.
          if (!out.contains(key)) out[key] = field_value(*msg.state(), f);
        }
        return out;
      },
      "The values of all fields as nested dicts and lists.");
  message.def_property_readonly(
      "fields",
      [](const Message& msg) {
        py::list out;
        // Hidden fields are included here, as they are by walk.
        for (PARSEDFIELD* f = msg.state()->msg.fields; f != nullptr; f = f->next) out.append(Field(msg.state(), f));
        return out;
      },
      "The top-level fields (Header and User_Defined first).");
  message.def(
      "walk",
      [](const Message& msg) {
        py::list out;
        collect(msg.state(), msg.state()->msg.fields, out);
        return out;
      },
      "Every field of the tree, depth first, lists before their members.");
  message.def(
      "copy", [](const Message& msg) { return Message::parse(msg.frame()); },
      "An independent message decoded from the same frame.");
  // Equal when the frame bytes are equal; for anything that is not a Message it returns
  // NotImplemented, so Python can try the other operand.
  message.def("__eq__", [](const Message& a, py::handle b) -> py::object {
    if (!py::isinstance<Message>(b)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    return py::bool_(a.state()->frame == b.cast<const Message&>().state()->frame);
  });
  // Equality follows mutable contents, so messages are made unhashable.
  message.attr("__hash__") = py::none();
  // A message named Ping of class 1 and code 2 with 12 frame bytes prints as '<Message Ping class
  // 0x01 code 0x02, 12 bytes>'.
  message.def("__repr__", [](const Message& msg) {
    const limp_hdr& h = msg.state()->frame_ptr()->hdr;
    return "<Message " + to_utf8(terminated(msg.state()->msg.name, kFieldNameUnits)) + " class " +
           hex2(h.msgClass) + " code " + hex2(h.code) + ", " + std::to_string(msg.state()->frame.size()) +
           " bytes>";
  });
  message.def("__str__", [](const Message& msg) {
    const limp_hdr& h = msg.state()->frame_ptr()->hdr;
    char ids[40];
    // Here the class and code are printed as two hex digits without 0x, and the field tree follows
    // on the next lines without hidden fields.
    std::snprintf(ids, sizeof ids, " (class %02X, code %02X)\n", h.msgClass, h.code);
    std::string out = to_utf8(terminated(msg.state()->msg.name, kFieldNameUnits)) + ids;
    write_tree(msg.state()->msg.fields, 0, out);
    return out;
  });

  field.doc() =
      "One field of a Message: its name, format (kind), offset and size in the frame, its text\n"
      "as the library renders it, and its Python value. Field lists, arrays and variable lists\n"
      "hold fields: iterate over them, or index them by name or position. Setting .value sets\n"
      "the field in its message.";
  field.def_property_readonly(
      "name", [](const Field& f) { return to_str(terminated(f.get()->name, kFieldNameUnits)); },
      "The field's name as the tree has it (array elements 'Name[i]').");
  field.def_property_readonly(
      "path", [](const Field& f) { return field_path(f.get()); }, "The path that names the field in its message.");
  field.def_property_readonly(
      "kind", [](const Field& f) { return kind_name(f.get()->kind); },
      "The format: 'u8', 'u16', 'u32', 's8', 's16', 's32', 'u64', 's64', 'float', 'enum',\n"
      "'boolean', 'string', 'date', 'bcd', 'dump', 'ipaddress', 'ipv6address', 'macaddress',\n"
      "'padding', 'derived' or 'fieldlist' (field lists, bitfields, arrays, variable lists).");
  // Computed from the root field chain, since the offset counts from the start of the frame.
  field.def_property_readonly(
      "offset", [](const Field& f) { return GetFieldOffset(f.state()->msg.fields, f.get()); },
      "Byte offset in the frame (bitfield members: the byte that holds their lowest bit).");
  field.def_property_readonly(
      "size", [](const Field& f) { return f.get()->size; },
      "Bytes the field covers (bitfield members: byte boundaries their bits cross).");
  field.def_property_readonly(
      "bit_size", [](const Field& f) { return f.get()->bitSize; },
      "Width in bits of a bitfield member; size * 8 for bcd; else 0.");
  field.def_property_readonly(
      "text", [](const Field& f) { return field_text(f.get()); },
      "The field's text as the library renders it, or None for formats without text.");
  field.def_property(
      "value", [](const Field& f) { return field_value(*f.state(), f.get()); },
      [](Field& f, py::object value) { Message(f.state()).assign({{f.get(), value}}); },
      "The field's Python value; setting it sets the field in its message.");
  field.def_property_readonly(
      "number", [](const Field& f) { return field_number(f.get()); },
      "The number of a numeric, enum, boolean or derived field; None for others.");
  field.def_property_readonly(
      "raw", [](const Field& f) { return field_raw(*f.state(), f.get()); },
      "The frame bytes the field covers (a bitfield member: the bytes of its own bits).");
  field.def_property_readonly(
      "hidden", [](const Field& f) { return f.get()->hidden != 0; },
      "True when the schema marks the field not visible.");
  field.def_property_readonly(
      "description",
      [](const Field& f) {
        char16_t text[1024] = {};
        // The buffer starts zeroed, so the text is read up to its first zero or 1024 units,
        // whatever the call returns.
        GetFieldDescription(f.state()->frame_ptr()->hdr.msgClass, f.get(), text, sizeof text);
        return to_str(terminated(text, 1024));
      },
      "The schema's description of the field, or its name when it has none.");
  field.def_property_readonly(
      "choices",
      [](const Field& f) -> py::object {
        if (f.get()->kind != FIELD_ENUM) return py::none();
        py::dict out;
        // Where two entries share a name, the first entry's number is kept.
        for (const auto& [name, value] : enum_entries(*f.state(), f.get())) {
          py::str key = to_str(name);
          if (!out.contains(key)) out[key] = value;
        }
        return out;
      },
      "For an enumeration, its entries (name to number) from the schema; None for others.");
  field.def_property_readonly(
      "fields",
      [](const Field& f) -> py::object {
        if (f.get()->kind != FIELD_FIELDLIST) return py::none();
        return children(f.state(), f.get());
      },
      "The member fields of a field list (elements of an array), or None.");
  field.def(
      "__getitem__",
      [](const Field& f, const std::string& path) {
        PARSEDFIELD* list = f.get();
        if (list->kind != FIELD_FIELDLIST) throw py::type_error("'" + field_path(list) + "' holds no fields");
        // The path is resolved among the list's own members, not from the message's top.
        return Field(f.state(), resolve_path(list->value.pChildren, path, false));
      },
      py::arg("path"));
  field.def(
      "__getitem__",
      [](const Field& f, long index) {
        PARSEDFIELD* list = f.get();
        if (list->kind != FIELD_FIELDLIST) throw py::type_error("'" + field_path(list) + "' holds no fields");
        const long count = static_cast<long>(GetFieldCount(list->value.pChildren));
        // Negative indexes count from the end: with 3 members, -1 becomes 2 and -4 becomes -1,
        // which raises IndexError.
        if (index < 0) index += count;
        if (index < 0 || index >= count) throw py::index_error("field index out of range");
        return Field(f.state(), GetFieldByIndex(list->value.pChildren, static_cast<int>(index)));
      },
      py::arg("index"));
  field.def("__len__", [](const Field& f) {
    PARSEDFIELD* list = f.get();
    // A field that is not a list has length 0, in step with its empty iteration.
    return list->kind == FIELD_FIELDLIST ? GetFieldCount(list->value.pChildren) : 0u;
  });
  field.def("__iter__", [](const Field& f) { return children(f.state(), f.get()).attr("__iter__")(); });
  field.def("__repr__", [](const Field& f) {
    PARSEDFIELD* r = f.get();
    // A list shows how many members it has; any other field shows the repr of its Python value.
    std::string text = "<Field " + field_path(r) + " " + kind_name(r->kind);
    if (r->kind == FIELD_FIELDLIST) {
      text += " of " + std::to_string(GetFieldCount(r->value.pChildren));
    } else {
      text += " = " + py::repr(field_value(*f.state(), r)).cast<std::string>();
    }
    return text + " at " + std::to_string(GetFieldOffset(f.state()->msg.fields, r)) + ", " +
           std::to_string(r->size) + " byte" + (r->size == 1 ? "" : "s") + ">";
  });

  // Two overloads: a Frame is decoded directly, and any other buffer is first turned into a Frame
  // by frame_of.
  m.def(
      "parse", [](const Frame& frame) { return Message::parse(frame); }, py::arg("frame"),
      "Decodes a frame (a Frame or the bytes of a whole frame) by the registered schemas.\n"
      "SchemaError when no schema describes its class; a frame of a known class whose code no\n"
      "message describes decodes as 'Unknown' with its payload as the dump field 'Data'.");
  m.def(
      "parse", [](const py::buffer& data) { return Message::parse(frame_of(data)); }, py::arg("data"));
  m.def("from_instance", &from_instance, py::arg("text"),
        "A message made from an instance text (the XML that Message.to_instance() writes):\n"
        "read by the library, composed into a frame and decoded. Fields the text leaves out\n"
        "take their schema defaults. SchemaError when the text is not XML or names no message.");
  m.def(
      "new",
      [](const std::string& name, Connection* connection) { return new_message(name, connection); },
      py::arg("name"), py::arg("connection") = nullptr,
      "A new message of that name (any letter case) with every field at its schema default.\n"
      "With a connection, User_Defined holds the connection's send counter.");
}

}  // namespace merovan::python
