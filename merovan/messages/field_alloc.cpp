#include "merovan/messages/field_alloc.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

namespace merovan::messages {

namespace {

struct FieldBlock {
  BYTE* owned;
  std::size_t ownedSize;
  int bitOffset;
  PARSEDFIELD field;
};

FieldBlock* BlockOf(const PARSEDFIELD* field) {
  return reinterpret_cast<FieldBlock*>(reinterpret_cast<std::uintptr_t>(field) -
                                       offsetof(FieldBlock, field));
}

// Released blocks kept for reuse by the thread that released them, so that decoding a stream
// of frames does not return to the allocator for every record.
class BlockCache {
 public:
  ~BlockCache() {
    for (std::size_t i = 0; i < count_; ++i) std::free(blocks_[i]);
  }
  FieldBlock* Take() { return count_ == 0 ? nullptr : blocks_[--count_]; }
  bool Keep(FieldBlock* block) {
    if (count_ == kCapacity) return false;
    blocks_[count_++] = block;
    return true;
  }

 private:
#if defined(__SANITIZE_ADDRESS__)
  static constexpr std::size_t kCapacity = 0;  // every record really freed, for the sanitizer
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  static constexpr std::size_t kCapacity = 0;
#else
  static constexpr std::size_t kCapacity = 256;
#endif
#else
  static constexpr std::size_t kCapacity = 256;
#endif
  FieldBlock* blocks_[kCapacity + 1] = {};
  std::size_t count_ = 0;
};

thread_local BlockCache t_blocks;

std::mutex g_framesLock;
std::unordered_set<limp_msg*>& Frames() {
  static std::unordered_set<limp_msg*> frames;
  return frames;
}

}  // namespace

PARSEDFIELD* NewField() {
  FieldBlock* block = t_blocks.Take();
  if (block != nullptr) {
    std::memset(static_cast<void*>(block), 0, sizeof(FieldBlock));
  } else {
    block = static_cast<FieldBlock*>(std::calloc(1, sizeof(FieldBlock)));
  }
  if (block == nullptr) return nullptr;
  block->bitOffset = -1;
  return &block->field;
}

PARSEDFIELD* CopyField(const PARSEDFIELD& source) {
  PARSEDFIELD* copy = NewField();
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, &source, sizeof(PARSEDFIELD));
  copy->parent = copy->prev = copy->next = nullptr;
  if (source.kind == FIELD_FIELDLIST) copy->value.pChildren = nullptr;
  const FieldBlock* from = BlockOf(&source);
  BlockOf(copy)->bitOffset = from->bitOffset;
  if (from->owned != nullptr) {
    BYTE* bytes = OwnBytes(copy, from->owned, from->ownedSize);
    if (source.data == from->owned) copy->data = bytes;
    if (source.value.pbData == from->owned) copy->value.pbData = bytes;
  }
  return copy;
}

BYTE* OwnBytes(PARSEDFIELD* field, const BYTE* bytes, std::size_t n) {
  FieldBlock* block = BlockOf(field);
  auto* copy = static_cast<BYTE*>(std::calloc(n < 16 ? 16 : n, 1));
  if (copy == nullptr) return nullptr;
  if (n > 0) std::memcpy(copy, bytes, n);
  std::free(block->owned);
  block->owned = copy;
  block->ownedSize = n;
  return copy;
}

BYTE* OwnedBytes(const PARSEDFIELD* field) { return BlockOf(field)->owned; }

void SetBitOffset(PARSEDFIELD* field, int bits) { BlockOf(field)->bitOffset = bits; }

int BitOffset(const PARSEDFIELD* field) { return BlockOf(field)->bitOffset; }

void FreeField(PARSEDFIELD* field) {
  if (field == nullptr) return;
  FieldBlock* block = BlockOf(field);
  std::free(block->owned);
  if (!t_blocks.Keep(block)) std::free(block);
}

limp_msg* AllocateMessageFrame(std::size_t bytes) {
  auto* frame = static_cast<limp_msg*>(std::calloc(1, bytes));
  if (frame != nullptr) {
    std::lock_guard guard(g_framesLock);
    Frames().insert(frame);
  }
  return frame;
}

bool ReleaseMessageFrame(limp_msg* frame) {
  {
    std::lock_guard guard(g_framesLock);
    if (Frames().erase(frame) == 0) return false;
  }
  std::free(frame);
  return true;
}

}  // namespace merovan::messages
