// Composition of field trees into frame bytes, and byte reversal.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "merovan/message_compose.h"
#include "merovan/messages/field_alloc.h"
#include "message_test_util.h"

namespace merovan::testing {
namespace {

// A record of the library's own heap, as trees are made of.
struct Rec {
  DWORD kind;
  DWORD size;
  DWORD value = 0;
  DWORD bitSize = 0;
  std::vector<Rec> members = {};
  std::vector<BYTE> bytes = {};
  int bitOffset = -1;
};

PARSEDFIELD* Build(const std::vector<Rec>& recs, PARSEDFIELD* parent) {
  PARSEDFIELD* head = nullptr;
  PARSEDFIELD* last = nullptr;
  for (const Rec& r : recs) {
    PARSEDFIELD* f = messages::NewField();
    std::memcpy(f->name, u"F", 2);
    f->kind = r.kind;
    f->size = r.size;
    f->bitSize = r.bitSize;
    f->parent = parent;
    if (r.kind == FIELD_FIELDLIST) {
      f->value.pChildren = Build(r.members, f);
    } else if (!r.bytes.empty()) {
      f->value.pbData = messages::OwnBytes(f, r.bytes.data(), r.bytes.size());
      f->data = f->value.pbData;
    } else {
      f->value.dwValue = r.value;
    }
    if (r.bitOffset >= 0) messages::SetBitOffset(f, r.bitOffset);
    f->prev = last;
    (last != nullptr ? last->next : head) = f;
    last = f;
  }
  return head;
}

struct Composed {
  HRESULT hr;
  std::vector<BYTE> bytes;
};

Composed Compose(const std::vector<Rec>& recs, int capacity = 64) {
  PARSEDFIELD* tree = Build(recs, nullptr);
  std::vector<BYTE> buffer(static_cast<std::size_t>(capacity), 0xEE);
  int size = capacity;
  const HRESULT hr = ComposeFields(tree, buffer.data(), &size);
  FreeFieldList(tree);
  buffer.resize(SUCCEEDED(hr) ? static_cast<std::size_t>(size) : buffer.size());
  return {hr, buffer};
}

// A bitfield member: its size is the byte boundaries it covers, as the parser gives it.
Rec Member(DWORD kind, DWORD bits, DWORD value, DWORD size = 0) { return {kind, size, value, bits}; }

TEST(ComposeTest, BytesAndBitsLandWhereTheFrameHasThem) {
  struct Case {
    const char* what;
    std::vector<Rec> tree;
    std::vector<BYTE> bytes;
  };
  const std::vector<Case> cases = {
      {"u16 big-endian", {{FIELD_U16, 2, 0x1234}}, {0x12, 0x34}},
      {"enum of 3 bytes", {{FIELD_ENUM, 3, 0x010203}}, {0x01, 0x02, 0x03}},
      {"u32, s8, boolean of 2 bytes", {{FIELD_U32, 4, 0xA1B2C3D4}, {FIELD_S8, 1, 0xFFFFFFFB}, {FIELD_BOOLEAN, 2, 1}},
       {0xA1, 0xB2, 0xC3, 0xD4, 0xFB, 0x00, 0x01}},
      {"ipaddress in frame order", {{FIELD_IPADDRESS, 4, 0x0100000A}}, {10, 0, 0, 1}},
      {"string, mac and padding bytes",
       {{FIELD_STRING, 3, 0, 0, {}, {'a', 'b', 0}}, {FIELD_MACADDRESS, 6, 0, 0, {}, {1, 2, 3, 4, 5, 6}},
        {FIELD_PADDING, 2}},
       {'a', 'b', 0, 1, 2, 3, 4, 5, 6, 0, 0}},
      {"a derived field of size 2 takes no room", {{FIELD_U8, 1, 1}, {FIELD_DERIVED, 2, 7}, {FIELD_U8, 1, 2}},
       {0x01, 0x02}},
      {"bitfield 4, 4, 8",
       {{FIELD_FIELDLIST, 2, 0, 0,
         {Member(FIELD_U8, 4, 0xA), Member(FIELD_ENUM, 4, 0xB, 1), Member(FIELD_U8, 8, 0xCD, 1)}}},
       {0xAB, 0xCD}},
      {"bitfield 3, 5", {{FIELD_FIELDLIST, 1, 0, 0, {Member(FIELD_U8, 3, 5), Member(FIELD_U8, 5, 3)}}},
       {0xA3}},
      {"a member across a byte boundary",
       {{FIELD_FIELDLIST, 2, 0, 0, {Member(FIELD_U8, 6, 0x3F), Member(FIELD_U8, 4, 0xF)}}},
       {0xFF, 0xC0}},
      {"a member past bits that made no record",
       {{FIELD_FIELDLIST, 1, 0, 0, {{FIELD_U8, 0, 0xB, 4, {}, {}, 4}}}, {FIELD_U8, 1, 0x77}},
       {0x0B, 0x77}},
      {"a list takes its size when its members leave bits out",
       {{FIELD_FIELDLIST, 2, 0, 0, {Member(FIELD_U8, 4, 0xA)}}, {FIELD_U8, 1, 0x55}},
       {0xA0, 0x00, 0x55}},
      {"u64 of size 0 writes nothing", {{FIELD_U64, 0}, {FIELD_U8, 1, 9}}, {0x09}},
  };
  for (const Case& c : cases) {
    const Composed out = Compose(c.tree);
    EXPECT_EQ(out.hr, S_OK) << c.what;
    EXPECT_EQ(out.bytes, c.bytes) << c.what;
  }
}

TEST(ComposeTest, FailuresStopAtTheFieldAndLeaveTheSize) {
  struct Case {
    const char* what;
    std::vector<Rec> tree;
    int capacity;
    HRESULT hr;
  };
  const std::vector<Case> cases = {
      {"u64 with a size", {{FIELD_U8, 1, 1}, {FIELD_U64, 8}}, 64, E_NOTIMPL},
      {"float inside a list", {{FIELD_FIELDLIST, 4, 0, 0, {{FIELD_FLOAT, 4}}}}, 64, E_NOTIMPL},
      {"union record", {{FIELD_UNION, 2}}, 64, E_NOTIMPL},
      {"u32 in 3 bytes", {{FIELD_U32, 4, 1}}, 3, E_OUTOFMEMORY},
      {"boolean longer than the room", {{FIELD_U8, 1}, {FIELD_BOOLEAN, 100, 1}}, 64, E_OUTOFMEMORY},
      {"list larger than the room", {{FIELD_FIELDLIST, 100, 0, 0, {{FIELD_U8, 1}}}}, 64, E_OUTOFMEMORY},
      {"bits past the room", {{FIELD_FIELDLIST, 1, 0, 0, {Member(FIELD_U8, 4, 1), Member(FIELD_U16, 12, 1)}}}, 1,
       E_OUTOFMEMORY},
  };
  for (const Case& c : cases) {
    PARSEDFIELD* tree = Build(c.tree, nullptr);
    std::vector<BYTE> buffer(static_cast<std::size_t>(c.capacity));
    int size = c.capacity;
    EXPECT_EQ(ComposeFields(tree, buffer.data(), &size), c.hr) << c.what;
    EXPECT_EQ(size, c.capacity) << c.what;
    FreeFieldList(tree);
  }
  int size = 4;
  EXPECT_EQ(ComposeFields(nullptr, nullptr, &size), E_INVALIDARG);
  EXPECT_EQ(ComposeFields(nullptr, nullptr, nullptr), E_INVALIDARG);
}

TEST(ComposeTest, FlipDataReversesInPlace) {
  BYTE three[] = {1, 2, 3};
  EXPECT_EQ(FlipData(three, 3), three);
  EXPECT_EQ(std::vector<BYTE>(three, three + 3), (std::vector<BYTE>{3, 2, 1}));
  BYTE one[] = {7, 8};
  FlipData(one, 0);
  FlipData(one, 1);
  EXPECT_EQ(std::vector<BYTE>(one, one + 2), (std::vector<BYTE>{7, 8}));
  EXPECT_EQ(FlipData(nullptr, 4), nullptr);
  DWORD size = 5;
  EXPECT_EQ(GenerateMessageStructure(nullptr, nullptr, &size), S_OK);
  EXPECT_EQ(size, 5u);
}

}  // namespace
}  // namespace merovan::testing
