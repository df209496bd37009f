// Helpers of the schema engine tests: frames, parsed messages and texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "merovan/field_text.h"
#include "merovan/link/wide_text.h"
#include "merovan/message_parser.h"
#include "merovan/parsed_message.h"
#include "merovan/protocol.h"
#include "merovan/xml.h"

namespace merovan::testing {

// A frame of the class and code with the payload; User_Defined is 0x1234.
inline std::vector<BYTE> Frame(BYTE classByte, BYTE code, const std::vector<BYTE>& payload) {
  std::vector<BYTE> f(12 + payload.size());
  const std::size_t length = payload.size() + 4;
  f[0] = '!';
  f[2] = 2;
  f[3] = 0xFF;
  f[4] = static_cast<BYTE>(length >> 8);
  f[5] = static_cast<BYTE>(length);
  f[6] = '~';
  unsigned sum = 0;
  for (int i = 0; i < 7; ++i) sum += f[i];
  f[7] = static_cast<BYTE>(256 - sum % 256);
  f[8] = code;
  f[9] = classByte;
  f[10] = 0x12;
  f[11] = 0x34;
  std::copy(payload.begin(), payload.end(), f.begin() + 12);
  return f;
}

inline std::string Utf8(const char16_t* text) { return link::utf16_to_utf8(link::wide_view(text)); }
inline std::u16string Wide(const std::string& text) { return link::utf8_to_utf16(text); }

inline std::string Text(PARSEDFIELD* field, std::uint32_t bytes = 1024) {
  std::u16string buffer(bytes / 2 + 1, u'\0');
  if (FAILED(GetFieldText(field, buffer.data(), bytes))) return "<failed>";
  return Utf8(buffer.c_str());
}

inline std::string Name(const PARSEDFIELD* field) { return Utf8(field->name); }

// A parsed copy of a frame, released at the end of the scope.
struct Parsed {
  explicit Parsed(std::vector<BYTE> bytes, DWORD frameKind = 0) : frame(std::move(bytes)) {
    msg.frameKind = frameKind;
    hr = ParseMessage(reinterpret_cast<const limp_msg*>(frame.data()), &msg);
  }
  ~Parsed() { FreeFieldList(msg.fields); }
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;

  PARSEDFIELD* Field(const std::string& name) {
    return GetFieldByName(msg.fields, Wide(name).c_str());
  }
  // The field's number, or 0xDEADBEEF when there is no such field.
  DWORD Value(const std::string& name) {
    PARSEDFIELD* f = Field(name);
    return f == nullptr ? 0xDEADBEEFu : f->value.dwValue;
  }
  DWORD Size(const std::string& name) {
    PARSEDFIELD* f = Field(name);
    return f == nullptr ? 0xDEADBEEFu : f->size;
  }
  std::string Members(const std::string& name) {
    PARSEDFIELD* f = Field(name);
    return f == nullptr ? "<missing>" : Names(f->value.pChildren);
  }
  std::string Text(const std::string& name) {
    PARSEDFIELD* f = Field(name);
    return f == nullptr ? "<missing>" : testing::Text(f);
  }
  // Names of a chain, comma separated.
  static std::string Names(const PARSEDFIELD* chain) {
    std::string names;
    for (; chain != nullptr; chain = chain->next) names += (names.empty() ? "" : ",") + Name(chain);
    return names;
  }

  std::vector<BYTE> frame;  // exactly as long as the frame: a read past it is caught
  PARSEDMESSAGE msg{};
  HRESULT hr = E_FAIL;
};

// Registers a schema text under a protocol id of its own (one test schema per id).
inline void RegisterSchema(BYTE id, const std::string& xml) {
  InitMessageParser();
  AddProtocolInterface(id, XMLDocLoad(Wide(xml).c_str()), nullptr);
}

}  // namespace merovan::testing
