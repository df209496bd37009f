// Walking, searching, expanding and freeing the field tree of a parsed message.
#include <cstdlib>
#include <string>

#include "merovan/messages/element_parser.h"
#include "merovan/messages/field_alloc.h"
#include "merovan/parsed_message.h"

namespace {

bool IsList(const PARSEDFIELD* f) { return f->kind == FIELD_FIELDLIST; }

// Depth-first search of the tree under list for field; the list that holds it directly.
bool FindParent(PARSEDFIELD* list, PARSEDFIELD* field, PARSEDFIELD* holder,
                PARSEDFIELD** parent) {
  for (PARSEDFIELD* f = list; f != nullptr; f = f->next) {
    if (f == field) {
      *parent = holder;
      return true;
    }
    // holder is null at the top level, so a top-level field reports a null parent, the same as a
    // field that is not in the tree.
    if (IsList(f) && FindParent(f->value.pChildren, field, f, parent)) return true;
  }
  return false;
}

}  // namespace

DWORD GetFieldCount(PARSEDFIELD* list) {
  DWORD count = 0;
  for (PARSEDFIELD* f = list; f != nullptr; f = f->next) ++count;
  return count;
}

PARSEDFIELD* GetFieldByIndex(PARSEDFIELD* list, int index) {
  PARSEDFIELD* f = list;
  // An index of 0 or below returns the list itself, and an index past the end returns null.
  for (int i = 0; i < index && f != nullptr; ++i) f = f->next;
  return f;
}

bool merovan::messages::FieldNameIs(const PARSEDFIELD* field, const char16_t* name) {
  // The field's name array may fill all kFieldNameUnits units without a terminator, so the
  // comparison stops there.
  for (std::size_t i = 0; i < kFieldNameUnits; ++i) {
    if (field->name[i] != name[i]) return false;
    if (name[i] == u'\0') return true;
  }
  // In that case name must be exactly kFieldNameUnits long.
  return name[kFieldNameUnits] == u'\0';  // a full name without terminator
}

PARSEDFIELD* GetFieldByName(PARSEDFIELD* list, const char16_t* name) {
  if (name == nullptr) return nullptr;
  // The search is depth first, so a field is found before any field of the same name among the
  // members of a later list.
  for (PARSEDFIELD* f = list; f != nullptr; f = f->next) {
    if (merovan::messages::FieldNameIs(f, name)) return f;
    if (IsList(f)) {
      if (PARSEDFIELD* found = GetFieldByName(f->value.pChildren, name)) return found;
    }
  }
  return nullptr;
}

PARSEDFIELD* GetFieldParent(PARSEDFIELD* list, PARSEDFIELD* field) {
  PARSEDFIELD* parent = nullptr;
  FindParent(list, field, nullptr, &parent);
  return parent;
}

int GetFieldDepth(PARSEDFIELD* list, PARSEDFIELD* field) {
  int depth = 0;
  // Each step searches the whole tree again. A field inside a list inside a top-level list gives
  // 2, and a top-level field gives 0.
  for (PARSEDFIELD* p = GetFieldParent(list, field); p != nullptr; p = GetFieldParent(list, p)) {
    ++depth;
  }
  return depth;
}

int IsFieldAncestor(PARSEDFIELD* list, PARSEDFIELD* ancestor, PARSEDFIELD* field) {
  // Only a list can be an ancestor; anything else answers 0 without searching.
  if (ancestor == nullptr || field == nullptr || !IsList(ancestor)) return 0;
  for (PARSEDFIELD* p = GetFieldParent(list, field); p != nullptr; p = GetFieldParent(list, p)) {
    if (p == ancestor) return 1;
  }
  return 0;
}

int IsFieldVisible(PARSEDFIELD* list, PARSEDFIELD* field) {
  // A field is visible only when every list that encloses it is expanded, so a top-level field is
  // always visible.
  for (PARSEDFIELD* p = GetFieldParent(list, field); p != nullptr; p = GetFieldParent(list, p)) {
    if (p->expanded == 0) return 0;
  }
  return 1;
}

void ExpandAllFields(PARSEDFIELD* field, int expand) {
  if (field == nullptr || !IsList(field)) return;
  field->expanded = static_cast<DWORD>(expand);
  for (PARSEDFIELD* c = field->value.pChildren; c != nullptr; c = c->next) {
    ExpandAllFields(c, expand);
  }
}

DWORD GetFieldOffset(PARSEDFIELD* list, PARSEDFIELD* field) {
  DWORD offset = 0;
  for (PARSEDFIELD* f = list; f != nullptr; f = f->next) {
    if (f == field) return offset;
    // The offset adds the sizes of the fields before it, and then continues inside the list that
    // holds the field. For example, sizes 10 and 2 ahead of the target give 12. A field that is
    // not found gives the total size of the list.
    if (IsFieldAncestor(list, f, field)) return offset + GetFieldOffset(f->value.pChildren, field);
    offset += f->size;
  }
  return offset;
}

PARSEDFIELD* GetFieldByOffset(PARSEDFIELD* list, DWORD offset) {
  DWORD start = 0;
  for (PARSEDFIELD* f = list; f != nullptr; f = f->next) {
    // Fields of size zero are skipped, and offset - start < size avoids computing start + size.
    if (f->size != 0 && offset >= start && offset - start < f->size) {
      // A field list answers with what its members hold there (null when none does).
      return IsList(f) ? GetFieldByOffset(f->value.pChildren, offset - start) : f;
    }
    start += f->size;
  }
  return nullptr;
}

void FreeFieldList(PARSEDFIELD* list) {
  while (list != nullptr) {
    // next is read before the field is freed, and a list's children are freed before the list
    // itself.
    PARSEDFIELD* next = list->next;
    if (IsList(list)) FreeFieldList(list->value.pChildren);
    merovan::messages::FreeField(list);
    list = next;
  }
}

void DestroyMessage(PARSEDMESSAGE* msg) {
  if (msg == nullptr) return;
  // A frame that ReleaseMessageFrame does not take back is freed with free.
  if (msg->frame != nullptr && !merovan::messages::ReleaseMessageFrame(msg->frame)) {
    std::free(msg->frame);
  }
  msg->frame = nullptr;
  FreeFieldList(msg->fields);
  msg->fields = nullptr;
}

void FreeMessage(PARSEDMESSAGE* msg) {
  if (msg == nullptr) return;
  // Only a frame the engine allocated is released; a frame held elsewhere is left alone.
  merovan::messages::ReleaseMessageFrame(msg->frame);
  FreeFieldList(msg->fields);
  std::free(msg);
}

int IsValidMessage(limp_msg*) { return 1; }

int SetParsedMessageOptions(PARSEDMESSAGE* msg, DWORD options) {
  // Only 0 and 1 are accepted; any other value returns 0 and leaves options as they were.
  if (msg == nullptr || options > 1) return 0;
  msg->options = options;
  return 1;
}
