// Walking, searching, expanding and freeing field trees.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "merovan/messages/field_alloc.h"
#include "message_test_util.h"

namespace merovan::testing {
namespace {

PARSEDFIELD* Make(const char16_t* name, DWORD kind, DWORD size) {
  PARSEDFIELD* f = messages::NewField();
  std::memcpy(f->name, name, std::char_traits<char16_t>::length(name) * 2);
  f->kind = kind;
  f->size = size;
  return f;
}

void Link(PARSEDFIELD* parent, std::initializer_list<PARSEDFIELD*> chain) {
  PARSEDFIELD* prev = nullptr;
  for (PARSEDFIELD* f : chain) {
    f->parent = parent;
    f->prev = prev;
    if (prev != nullptr) {
      prev->next = f;
    } else if (parent != nullptr) {
      parent->value.pChildren = f;
    }
    prev = f;
  }
}

// top: A(u8,1) L(list: X(u8,1) M(list: X(u16,2) Y(u8,1))) X(u8,1) Z(u8,0)
class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a = Make(u"A", FIELD_U8, 1);
    l = Make(u"L", FIELD_FIELDLIST, 4);
    lx = Make(u"X", FIELD_U8, 1);
    m = Make(u"M", FIELD_FIELDLIST, 3);
    mx = Make(u"X", FIELD_U16, 2);
    my = Make(u"Y", FIELD_U8, 1);
    x = Make(u"X", FIELD_U8, 1);
    z = Make(u"Z", FIELD_U8, 0);
    Link(nullptr, {a, l, x, z});
    Link(l, {lx, m});
    Link(m, {mx, my});
  }
  void TearDown() override { FreeFieldList(a); }
  PARSEDFIELD *a, *l, *lx, *m, *mx, *my, *x, *z;
};

TEST_F(TreeTest, CountAndIndex) {
  EXPECT_EQ(GetFieldCount(nullptr), 0u);
  EXPECT_EQ(GetFieldCount(a), 4u);
  EXPECT_EQ(GetFieldByIndex(a, 2), x);
  EXPECT_EQ(GetFieldByIndex(a, 4), nullptr);
  EXPECT_EQ(GetFieldByIndex(a, -3), a);
}

TEST_F(TreeTest, NameSearchIsDepthFirstPreOrder) {
  EXPECT_EQ(GetFieldByName(a, u"X"), lx);  // a child of the first list before a later sibling
  EXPECT_EQ(GetFieldByName(a, u"M"), m);   // the list itself before its children
  EXPECT_EQ(GetFieldByName(a, u"Y"), my);
  EXPECT_EQ(GetFieldByName(a, u"x"), nullptr);  // case matters
  EXPECT_EQ(GetFieldByName(a, u"Q"), nullptr);
}

TEST_F(TreeTest, ParentsDepthsAndAncestors) {
  EXPECT_EQ(GetFieldParent(a, x), nullptr);
  EXPECT_EQ(GetFieldParent(a, my), m);
  EXPECT_EQ(GetFieldDepth(a, a), 0);
  EXPECT_EQ(GetFieldDepth(a, my), 2);
  EXPECT_EQ(IsFieldAncestor(a, l, my), 1);
  EXPECT_EQ(IsFieldAncestor(a, m, m), 0);
  EXPECT_EQ(IsFieldAncestor(a, a, my), 0);  // not a field list
  EXPECT_EQ(IsFieldAncestor(a, nullptr, my), 0);
}

TEST_F(TreeTest, VisibilityFollowsTheEnclosingLists) {
  EXPECT_EQ(IsFieldVisible(a, x), 1);
  m->expanded = 1;
  EXPECT_EQ(IsFieldVisible(a, m), 0);  // L is collapsed
  EXPECT_EQ(IsFieldVisible(a, my), 0);
  ExpandAllFields(l, 1);
  EXPECT_EQ(IsFieldVisible(a, my), 1);
  EXPECT_EQ(my->expanded, 0u);  // not a list: untouched
  ExpandAllFields(l, 0);
  EXPECT_EQ(m->expanded, 0u);
}

TEST_F(TreeTest, OffsetsComeFromSizes) {
  EXPECT_EQ(GetFieldOffset(a, x), 5u);
  EXPECT_EQ(GetFieldOffset(a, my), 4u);
  PARSEDFIELD outside{};
  EXPECT_EQ(GetFieldOffset(a, &outside), 6u);
  EXPECT_EQ(GetFieldByOffset(a, 0), a);
  EXPECT_EQ(GetFieldByOffset(a, 3), mx);
  EXPECT_EQ(GetFieldByOffset(a, 4), my);
  EXPECT_EQ(GetFieldByOffset(a, 6), nullptr);  // Z has size 0
  // A list whose members do not cover the offset answers null, not itself.
  FreeFieldList(m->value.pChildren);
  m->value.pChildren = nullptr;
  EXPECT_EQ(GetFieldByOffset(a, 3), nullptr);
}

TEST(ParsedMessageTest, OptionsAndRelease) {
  PARSEDMESSAGE msg{};
  EXPECT_EQ(SetParsedMessageOptions(nullptr, 1), 0);
  EXPECT_EQ(SetParsedMessageOptions(&msg, 1), 1);
  EXPECT_EQ(SetParsedMessageOptions(&msg, 2), 0);
  EXPECT_EQ(msg.options, 1u);
  EXPECT_EQ(IsValidMessage(nullptr), 1);

  // DestroyMessage releases the frame and the tree (the sanitizer checks both).
  msg.frame = static_cast<limp_msg*>(std::malloc(12));
  msg.fields = Make(u"A", FIELD_U8, 1);
  DestroyMessage(&msg);
  EXPECT_EQ(msg.fields, nullptr);

  // FreeMessage leaves a frame that the engine did not allocate to its owner.
  BYTE frame[12] = {};
  auto* owned = static_cast<PARSEDMESSAGE*>(std::calloc(1, sizeof(PARSEDMESSAGE)));
  owned->frame = reinterpret_cast<limp_msg*>(frame);
  owned->fields = Make(u"A", FIELD_U8, 1);
  FreeMessage(owned);
  auto* engine = static_cast<PARSEDMESSAGE*>(std::calloc(1, sizeof(PARSEDMESSAGE)));
  engine->frame = messages::AllocateMessageFrame(12);
  FreeMessage(engine);
}

}  // namespace
}  // namespace merovan::testing
