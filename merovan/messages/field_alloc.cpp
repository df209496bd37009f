/*
 * Manages the memory of field records and message frames. Each record lives at the start of a
 * calloc'd FieldBlock. FreeField hands blocks to a per-thread cache of up to 256, and NewField
 * takes from that cache first, zeroing a reused block as calloc would. OwnBytes keeps a record's
 * byte copy inline when it is up to 16 bytes and on the heap otherwise, and ReleaseOwned frees
 * only the heap case. Frames are recorded in one mutex-guarded address set, so ReleaseMessageFrame
 * frees only frames that AllocateMessageFrame returned.
 */
#include "merovan/messages/field_alloc.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace merovan::messages {

namespace {

constexpr std::size_t kInlineBytes = FieldBlock::kInlineBytes;

void ReleaseOwned(FieldBlock* block) {
  if (block->owned != block->inlineBytes) std::free(block->owned);
  block->owned = nullptr;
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
  // One slot more than kCapacity keeps the array non-empty when the capacity is 0; Keep then
  // always refuses.
  FieldBlock* blocks_[kCapacity + 1] = {};
  std::size_t count_ = 0;
};

// The cache is per thread, so Take and Keep need no lock; blocks still kept are freed when the
// thread ends.
thread_local BlockCache t_blocks;

// The frames the engine allocated, as an open-addressing set of addresses, so that recording
// and forgetting one allocates nothing (but when the table grows).
class FrameSet {
 public:
  void Insert(const void* frame) {
    std::lock_guard guard(lock_);
    // The table grows when more than half its slots would be used, counting live and erased ones,
    // so a probe always meets an empty slot and the Erase loop ends.
    if ((used_ + 1) * 2 > slots_.size()) Rehash(slots_.empty() ? 64 : slots_.size() * 2);
    Place(Key(frame));
  }
  bool Erase(const void* frame) {
    std::lock_guard guard(lock_);
    if (slots_.empty()) return false;
    const std::uintptr_t key = Key(frame);
    for (std::size_t i = Hash(key);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i] == kEmpty) return false;
      if (slots_[i] == key) {
        slots_[i] = kErased;
        --live_;
        return true;
      }
    }
  }

 private:
  // Keys 0 and 1 are reserved as slot markers; Insert is only given non-null frames.
  static constexpr std::uintptr_t kEmpty = 0;
  static constexpr std::uintptr_t kErased = 1;

  static std::uintptr_t Key(const void* frame) { return reinterpret_cast<std::uintptr_t>(frame); }
  std::size_t Hash(std::uintptr_t key) const {
    // The mask keeps the index in range because the size is always a power of two (64, then
    // doubled).
    return static_cast<std::size_t>((key >> 4) * 0x9E3779B97F4A7C15ull) & (slots_.size() - 1);
  }
  void Place(std::uintptr_t key) {
    std::size_t i = Hash(key);
    while (slots_[i] != kEmpty && slots_[i] != kErased) i = (i + 1) & (slots_.size() - 1);
    if (slots_[i] == kEmpty) ++used_;
    slots_[i] = key;
    ++live_;
  }
  // Erased slots are dropped when the table is rebuilt; it grows only when it is full of live
  // frames.
  void Rehash(std::size_t size) {
    std::vector<std::uintptr_t> old = std::move(slots_);
    // When fewer than a quarter of the slots are live, the size is kept and only erased slots are
    // cleared. For example, 64 slots with 10 live and 32 used are rebuilt as 64 slots with 10
    // used.
    if (live_ * 4 < old.size()) size = old.size();
    slots_.assign(size, kEmpty);
    used_ = live_ = 0;
    for (std::uintptr_t key : old) {
      if (key != kEmpty && key != kErased) Place(key);
    }
  }

  std::mutex lock_;
  std::vector<std::uintptr_t> slots_;
  std::size_t used_ = 0;  // slots not empty (live or erased)
  std::size_t live_ = 0;
};

// Built on first use and shared by all threads.
FrameSet& Frames() {
  static FrameSet frames;
  return frames;
}

}  // namespace

PARSEDFIELD* NewField() {
  FieldBlock* block = t_blocks.Take();
  if (block != nullptr) {
    // A reused block is zeroed, as a calloc'd one would be.
    std::memset(static_cast<void*>(block), 0, sizeof(FieldBlock));
  } else {
    block = static_cast<FieldBlock*>(std::calloc(1, sizeof(FieldBlock)));
  }
  if (block == nullptr) return nullptr;
  return &block->field;
}

PARSEDFIELD* CopyField(const PARSEDFIELD& source) {
  PARSEDFIELD* copy = NewField();
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, &source, sizeof(PARSEDFIELD));
  // The copy shares no links or member chain with source. Frame bytes stay shared, while bytes
  // that source owns are copied and any pointers to them are moved to the copy.
  copy->parent = copy->prev = copy->next = nullptr;
  if (source.kind == FIELD_FIELDLIST) copy->value.pChildren = nullptr;
  const FieldBlock* from = BlockOf(&source);
  if (from->owned != nullptr) {
    BYTE* bytes = OwnBytes(copy, from->owned, from->ownedSize);
    if (source.data == from->owned) copy->data = bytes;
    if (source.value.pbData == from->owned) copy->value.pbData = bytes;
  }
  return copy;
}

BYTE* OwnBytes(PARSEDFIELD* field, const BYTE* bytes, std::size_t n) {
  FieldBlock* block = BlockOf(field);
  if (n <= kInlineBytes) {
    // The bytes are staged before the old copy is released, because bytes may point into that
    // copy; the rest of the inline buffer becomes zero.
    BYTE copy[kInlineBytes] = {};
    if (n > 0) std::memcpy(copy, bytes, n);
    ReleaseOwned(block);
    std::memcpy(block->inlineBytes, copy, kInlineBytes);
    block->owned = block->inlineBytes;
    block->ownedSize = n;
    return block->owned;
  }
  // On failure the old copy is kept and null is returned.
  auto* copy = static_cast<BYTE*>(std::malloc(n));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, bytes, n);
  ReleaseOwned(block);
  block->owned = copy;
  block->ownedSize = n;
  return copy;
}

BYTE* OwnedBytes(const PARSEDFIELD* field) { return BlockOf(field)->owned; }


void FreeField(PARSEDFIELD* field) {
  if (field == nullptr) return;
  FieldBlock* block = BlockOf(field);
  ReleaseOwned(block);
  // A full cache frees the block; members are not touched.
  if (!t_blocks.Keep(block)) std::free(block);
}

limp_msg* AllocateMessageFrame(std::size_t bytes) {
  auto* frame = static_cast<limp_msg*>(std::calloc(1, bytes));
  if (frame != nullptr) Frames().Insert(frame);
  return frame;
}

bool ReleaseMessageFrame(limp_msg* frame) {
  // A frame not recorded here is left alone and false is returned.
  if (frame == nullptr || !Frames().Erase(frame)) return false;
  std::free(frame);
  return true;
}

}  // namespace merovan::messages
