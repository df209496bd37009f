// The Python values of fields and their text as the library renders it, and the writing of
// Python values into a field tree for composition.
//
// Values by format: numbers and bitfield members int (the signed formats as signed numbers);
// enum the entry name (str; `number` gives the number); boolean bool; string and date str
// (Windows-1252, up to the first zero byte); bcd, ipaddress, ipv6address and macaddress their
// text; dump bytes; derived its text; field lists dict (name to value) and arrays and variable
// lists list; padding and the formats the library does not decode (u64, s64, float, unknown
// formats) None.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "message.h"
#include "merovan/parsed_message.h"

namespace merovan::python {

// The schema's name of a format code ("u8", "fieldlist", ...; "unknown" for others).
const char* kind_name(DWORD kind);

pybind11::object field_value(const MessageState& state, PARSEDFIELD* record);
// The number of numeric, enum, boolean and derived fields; None for others.
pybind11::object field_number(PARSEDFIELD* record);
// GetFieldText of the record, or None when the library has no text for it.
pybind11::object field_text(PARSEDFIELD* record);
// The frame bytes the record covers (a bitfield member: its own bits).
pybind11::bytes field_raw(const MessageState& state, PARSEDFIELD* record);

// What a staged write changed, so that a failed assignment can be undone.
struct Undo {
  std::vector<std::uint8_t> frame;  // the frame's bytes before
  std::vector<std::pair<PARSEDFIELD*, decltype(PARSEDFIELD::value)>> values;
  void restore(MessageState& state) const;
};

// Writes value into the record (and, for formats held as frame bytes, into the frame), for a
// later composition. FieldValueError when the value does not fit the field.
void stage_value(MessageState& state, PARSEDFIELD* record, pybind11::handle value, Undo& undo);

// Windows-1252, the code page of the library's 8-bit text.
std::u16string decode_code_page(const std::uint8_t* bytes, std::size_t n);

}  // namespace merovan::python
