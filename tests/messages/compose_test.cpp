// Composition of field trees into frame bytes, and byte reversal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "merovan/message_compose.h"
#include "merovan/message_convert.h"
#include "message_test_util.h"

namespace merovan::testing {
namespace {

// A record as a caller builds it: a block of exactly the record's size, zeroed, that the
// library did not allocate (the layout is public), so that nothing past it can be read.
struct Rec {
  // kind and size have no defaults, so every brace-built Rec names both, as {FIELD_U16, 2, 0x1234}
  // does; the later members fall back to zero or empty.
  DWORD kind;
  DWORD size;
  DWORD value = 0;
  // Nonzero only for a member composed as bits, as Member sets it; the 40-bit dump case sets it
  // directly.
  DWORD bitSize = 0;
  // Children of a FIELD_FIELDLIST record, built recursively by Build with that record as parent;
  // other kinds ignore them.
  std::vector<Rec> members = {};
  // When non-empty on a record that is not a list, Build points value.pbData at a copy of these
  // bytes instead of setting dwValue.
  std::vector<BYTE> bytes = {};
  std::vector<BYTE> data = {};  // what `data` designates (the bytes of a parsed record)
};

// Owns what Build allocates: each record, obtained from calloc, and the byte copies that records
// point into through data and pbData.
struct Tree {
  PARSEDFIELD* head = nullptr;
  std::vector<PARSEDFIELD*> records;
  std::vector<std::vector<BYTE>> bytes;
  // Frees only the records; head is one of them, and the byte copies release themselves with the
  // vector.
  ~Tree() {
    for (PARSEDFIELD* f : records) std::free(f);
  }
};

// Creates one zeroed record per Rec, in order, links them as a doubly linked sibling chain under
// parent and returns the first, or nullptr for an empty vector.
PARSEDFIELD* Build(Tree& tree, const std::vector<Rec>& recs, PARSEDFIELD* parent) {
  PARSEDFIELD* head = nullptr;
  PARSEDFIELD* last = nullptr;
  for (const Rec& r : recs) {
    auto* f = static_cast<PARSEDFIELD*>(std::calloc(1, sizeof(PARSEDFIELD)));
    tree.records.push_back(f);
    // Copies one UTF-16 unit, "F", with no terminator; the zeroes from calloc end the name.
    std::memcpy(f->name, u"F", 2);
    f->kind = r.kind;
    f->size = r.size;
    f->bitSize = r.bitSize;
    f->parent = parent;
    // The copy is kept in tree.bytes, so data stays valid as long as the tree does.
    if (!r.data.empty()) f->data = tree.bytes.emplace_back(r.data).data();
    // A list's value slot holds its children, so a list record never carries pbData or dwValue.
    if (r.kind == FIELD_FIELDLIST) {
      f->value.pChildren = Build(tree, r.members, f);
    } else if (!r.bytes.empty()) {
      f->value.pbData = tree.bytes.emplace_back(r.bytes).data();
      // Without explicit data, a record with bytes designates its value bytes as data too, so both
      // pointers alias one copy.
      if (f->data == nullptr) f->data = f->value.pbData;
    } else {
      f->value.dwValue = r.value;
    }
    // The first record becomes the head and each later one hangs on the previous record's next.
    f->prev = last;
    (last != nullptr ? last->next : head) = f;
    last = f;
  }
  return head;
}

// The result of ComposeFields and the buffer it wrote into.
struct Composed {
  HRESULT hr;
  std::vector<BYTE> bytes;
};

// Builds the tree, composes it into capacity bytes prefilled with 0xEE so any byte left unwritten
// stands out, and returns the buffer.
Composed Compose(const std::vector<Rec>& recs, int capacity = 64) {
  Tree tree;
  tree.bytes.reserve(64);  // addresses handed out stay valid
  tree.head = Build(tree, recs, nullptr);
  std::vector<BYTE> buffer(static_cast<std::size_t>(capacity), 0xEE);
  // Goes in as the room in bytes and comes back as the number written.
  int size = capacity;
  const HRESULT hr = ComposeFields(tree.head, buffer.data(), &size);
  // On success the buffer is cut to the reported size, so a u16 of 0x1234 leaves {0x12, 0x34}; on
  // failure all capacity bytes are kept.
  buffer.resize(SUCCEEDED(hr) ? static_cast<std::size_t>(size) : buffer.size());
  return {hr, buffer};
}

// A bitfield member: its size is the byte boundaries it covers, as the parser gives it.
Rec Member(DWORD kind, DWORD bits, DWORD value, DWORD size = 0) { return {kind, size, value, bits}; }

// Numbers come out big-endian. A value cut to a shorter field keeps its low-order bytes: a u16 of
// size 1 holding 0x12 writes 0x12, and an address of 3 bytes writes 10, 11, 12.
TEST(ComposeTest, BytesAndBitsLandWhereTheFrameHasThem) {
  struct Case {
    const char* what;
    std::vector<Rec> tree;
    std::vector<BYTE> bytes;
  };
  // List members pack from the most significant bit. Members of 3 and 5 bits holding 5 and 3 give
  // 101 then 00011, which is 0xA3. Members of 6 and 4 bits, all ones, fill ten bits and leave six
  // zeroes, which gives 0xFF 0xC0.
  const std::vector<Case> cases = {
      {"u16 big-endian", {{FIELD_U16, 2, 0x1234}}, {0x12, 0x34}},
      {"enum of 3 bytes", {{FIELD_ENUM, 3, 0x010203}}, {0x01, 0x02, 0x03}},
      {"u32, s8, boolean of 2 bytes", {{FIELD_U32, 4, 0xA1B2C3D4}, {FIELD_S8, 1, 0xFFFFFFFB}, {FIELD_BOOLEAN, 2, 1}},
       {0xA1, 0xB2, 0xC3, 0xD4, 0xFB, 0x00, 0x01}},
      {"a boolean of 2 bytes holding 0x0100", {{FIELD_BOOLEAN, 2, 0x0100}}, {0x01, 0x00}},
      {"an enumeration of 6 bytes: its value first, then the bytes past it",
       {{FIELD_ENUM, 6, 0x01020304, 0, {}, {}, {1, 2, 3, 4, 5, 6}}}, {1, 2, 3, 4, 5, 6}},
      {"ipaddress in frame order", {{FIELD_IPADDRESS, 4, 0x0100000A}}, {10, 0, 0, 1}},
      {"an address cut to 3 bytes", {{FIELD_U8, 1, 0x55}, {FIELD_IPADDRESS, 3, 0x000C0B0A}}, {0x55, 10, 11, 12}},
      {"a u16 cut to its first byte", {{FIELD_U16, 1, 0x12}}, {0x12}},
      {"string, mac and padding bytes",
       {{FIELD_STRING, 3, 0, 0, {}, {'a', 'b', 0}}, {FIELD_MACADDRESS, 6, 0, 0, {}, {1, 2, 3, 4, 5, 6}},
        {FIELD_PADDING, 2}},
       {'a', 'b', 0, 1, 2, 3, 4, 5, 6, 0, 0}},
      {"a derived field of size 2 takes its room", {{FIELD_U8, 1, 1}, {FIELD_DERIVED, 2, 7}, {FIELD_U8, 1, 2}},
       {0x01, 0x00, 0x00, 0x02}},
      {"a derived field and padding keep the bytes they were parsed from",
       {{FIELD_DERIVED, 2, 7, 0, {}, {}, {0xAB, 0xCD}}, {FIELD_PADDING, 1, 0, 0, {}, {}, {0x5A}}},
       {0xAB, 0xCD, 0x5A}},
      {"bitfield 4, 4, 8",
       {{FIELD_FIELDLIST, 2, 0, 0,
         {Member(FIELD_U8, 4, 0xA), Member(FIELD_ENUM, 4, 0xB, 1), Member(FIELD_U8, 8, 0xCD, 1)}}},
       {0xAB, 0xCD}},
      {"bitfield 3, 5", {{FIELD_FIELDLIST, 1, 0, 0, {Member(FIELD_U8, 3, 5), Member(FIELD_U8, 5, 3)}}},
       {0xA3}},
      {"a member across a byte boundary",
       {{FIELD_FIELDLIST, 2, 0, 0, {Member(FIELD_U8, 6, 0x3F), Member(FIELD_U8, 4, 0xF)}}},
       {0xFF, 0xC0}},
      {"a member of 9 bits holds all of them", {{FIELD_FIELDLIST, 2, 0, 0, {Member(FIELD_U8, 9, 0x16B), Member(FIELD_U8, 7, 0x55)}}},
       {0xB5, 0xD5}},
      {"a member of 16 bits at a byte boundary", {{FIELD_FIELDLIST, 2, 0, 0, {Member(FIELD_U8, 16, 0x1234, 2)}}},
       {0x12, 0x34}},
      {"a member of 40 bits", {{FIELD_FIELDLIST, 5, 0, 0, {{FIELD_DUMP, 5, 0, 40, {}, {0x12, 0x34, 0x56, 0x78, 0x9A}}}}},
       {0x12, 0x34, 0x56, 0x78, 0x9A}},
      {"members replace the bits of the list's own bytes",
       {{FIELD_FIELDLIST, 1, 0, 0, {Member(FIELD_U8, 4, 0x0), Member(FIELD_PADDING, 2, 0)}, {}, {0xFF}}},
       {0x0F}},
      {"an array keeps its bytes past its last element",
       {{FIELD_FIELDLIST, 3, 0, 0, {{FIELD_U16, 2, 0x0102}}, {}, {0xAA, 0xBB, 0x77}}},
       {0x01, 0x02, 0x77}},
      {"a list takes its size when its members leave bits out",
       {{FIELD_FIELDLIST, 2, 0, 0, {Member(FIELD_U8, 4, 0xA)}}, {FIELD_U8, 1, 0x55}},
       {0xA0, 0x00, 0x55}},
      {"u64 of size 0 writes nothing", {{FIELD_U64, 0}, {FIELD_U8, 1, 9}}, {0x09}},
  };
  // Each case composes into the default 64 bytes and carries its description into any failure
  // message.
  for (const Case& c : cases) {
    const Composed out = Compose(c.tree);
    EXPECT_EQ(out.hr, S_OK) << c.what;
    EXPECT_EQ(out.bytes, c.bytes) << c.what;
  }
}

// Each case expects its HRESULT, with size left at the capacity passed in. Unsupported kinds give
// E_NOTIMPL, such as a u64 with a size, a float or a union. A field or run of bits needing more
// room gives E_OUTOFMEMORY: 4 plus 12 bits need 2 bytes, and only 1 is offered.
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
    Tree tree;
    tree.head = Build(tree, c.tree, nullptr);
    // The buffer is zeroed, not prefilled, since only the result and size are checked.
    std::vector<BYTE> buffer(static_cast<std::size_t>(c.capacity));
    int size = c.capacity;
    EXPECT_EQ(ComposeFields(tree.head, buffer.data(), &size), c.hr) << c.what;
    EXPECT_EQ(size, c.capacity) << c.what;
  }
  // A null tree with a null buffer is E_INVALIDARG, with or without a size pointer.
  int size = 4;
  EXPECT_EQ(ComposeFields(nullptr, nullptr, &size), E_INVALIDARG);
  EXPECT_EQ(ComposeFields(nullptr, nullptr, nullptr), E_INVALIDARG);
}

// The bitfield members of 4 and 12 bits holding 0x5 and 0xABC pack into 0x5A 0xBC.
TEST(ComposeTest, ConvertMessageComposesATreeTheCallerBuilt) {
  // A 12-byte header of numbers, then a bitfield of members 4 and 12 bits wide, in records of
  // exactly the public layout that the library did not allocate.
  Tree tree;
  std::vector<Rec> header;
  for (int i = 0; i < 8; ++i) header.push_back({FIELD_U8, 1, 0});
  header.push_back({FIELD_U8, 1, 0x07});  // code
  header.push_back({FIELD_U8, 1, 0x41});  // class
  tree.head = Build(tree, {{FIELD_FIELDLIST, 10, 0, 0, header},
                           {FIELD_U16, 2, 0x1234},
                           {FIELD_FIELDLIST, 2, 0, 0, {Member(FIELD_U8, 4, 0x5), Member(FIELD_U16, 12, 0xABC, 2)}}},
                    nullptr);
  // Zero-initialised, so fields is the only member set.
  PARSEDMESSAGE msg{};
  msg.fields = tree.head;
  limp_msg* frame = nullptr;
  // ASSERT stops here, so a failed conversion never leads to reading frame.
  ASSERT_EQ(ConvertMessage(&msg, &frame), S_OK);
  const auto* bytes = reinterpret_cast<const BYTE*>(frame);
  // The comparison starts at byte 8, so only the composed code, class and data are checked; here
  // limp_len must be 14 for the six expected bytes.
  EXPECT_EQ(std::vector<BYTE>(bytes + 8, bytes + limp_len(frame)),
            (std::vector<BYTE>{0x07, 0x41, 0x12, 0x34, 0x5A, 0xBC}));
  // The frame is released through a message that holds nothing else, so the test's calloc'd
  // records, which Tree frees, never reach DestroyMessage.
  PARSEDMESSAGE owner{};
  owner.frame = frame;
  DestroyMessage(&owner);
}

// FlipData returns the pointer it got. Lengths 0 and 1 leave the bytes as they are, and null gives
// null. GenerateMessageStructure with null inputs returns S_OK without touching size.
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
