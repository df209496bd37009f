/*
 * Decodes serialized bytes with protobuf's UnknownFieldSet, which needs no schema, and copies each
 * top-level field into a WireField in wire order. Varint and length-delimited fields keep their
 * values, and every other wire type keeps only its number. A parse failure yields nullopt rather
 * than a partial list.
 */
#include "wire_fields.h"

#include <google/protobuf/unknown_field_set.h>

namespace vantrel::test {

std::ostream& operator<<(std::ostream& os, const WireField& field) {
  switch (field.type) {
    case WireField::Type::varint:
      return os << "field " << field.number << " varint " << field.varint;
    case WireField::Type::length_delimited:
      return os << "field " << field.number << " bytes[" << field.bytes.size() << "] \""
                << field.bytes << "\"";
    case WireField::Type::other:
      break;
  }
  return os << "field " << field.number << " of another wire type";
}

std::optional<std::vector<WireField>> wire_fields(const std::string& serialized) {
  google::protobuf::UnknownFieldSet set;
  if (!set.ParseFromString(serialized)) return std::nullopt;
  std::vector<WireField> fields;
  for (int i = 0; i < set.field_count(); ++i) {
    const google::protobuf::UnknownField& raw = set.field(i);
    switch (raw.type()) {
      case google::protobuf::UnknownField::TYPE_VARINT:
        fields.push_back(WireField::Varint(raw.number(), raw.varint()));
        break;
      case google::protobuf::UnknownField::TYPE_LENGTH_DELIMITED:
        fields.push_back(WireField::Bytes(raw.number(), raw.length_delimited()));
        break;
      default:
        // Fixed32, fixed64 and group fields keep their number and type only, with a zero varint
        // and empty bytes.
        fields.push_back({raw.number(), WireField::Type::other, 0, {}});
        break;
    }
  }
  return fields;
}

}  // namespace vantrel::test
