// The byte queue: a chain of malloc blocks, oldest bytes first.
#include <cstdlib>
#include <cstring>

#include "merovan/frame.h"

namespace {

// The block that holds the byte at p, or null.
QUEUEBLOCK* block_holding(tagQUEUE* q, const BYTE* p) {
  for (QUEUEBLOCK* b = q->head; b != nullptr; b = b->next) {
    const BYTE* data = queue_block_data(b);
    if (p >= data && p < data + b->count) return b;
  }
  return nullptr;
}

}  // namespace

DWORD QueueSize(tagQUEUE* q) {
  DWORD size = 0;
  for (const QUEUEBLOCK* b = q->head; b != nullptr; b = b->next) size += b->count;
  return size;
}

BYTE* OffsetByte(tagQUEUE* q, BYTE* from, DWORD n) {
  if (q->head == nullptr) return nullptr;
  if (n == 0) return from != nullptr ? from : queue_block_data(q->head);
  // The block of the starting byte is searched from the head, so an address outside the queue
  // ends the walk; after that each step knows its block, so the walk costs n steps.
  BYTE* p = from != nullptr ? from : queue_block_data(q->head);
  QUEUEBLOCK* b = from != nullptr ? block_holding(q, from) : q->head;
  if (b == nullptr) return nullptr;
  for (DWORD step = 0; step < n; ++step) {
    if (p + 1 < queue_block_data(b) + b->count) {
      ++p;
    } else if (b->next != nullptr) {
      b = b->next;
      p = queue_block_data(b);
    } else {
      return nullptr;
    }
  }
  q->cursor = b;
  return p;
}

void RemovePrefix(tagQUEUE* q, BYTE* out, DWORD n) {
  while (n > 0 && q->head != nullptr && q->head->count <= n) {
    QUEUEBLOCK* b = q->head;
    if (out != nullptr) {
      std::memcpy(out, queue_block_data(b), b->count);
      out += b->count;
    }
    n -= b->count;
    q->head = b->next;
    if (q->cursor == b) q->cursor = nullptr;
    std::free(b);
  }
  if (n > 0 && q->head != nullptr) {
    QUEUEBLOCK* b = q->head;
    BYTE* data = queue_block_data(b);
    if (out != nullptr) std::memcpy(out, data, n);
    b->count -= n;
    std::memmove(data, data + n, b->count);
  }
}

void QueueAppend(tagQUEUE* q, const BYTE* data, DWORD n) {
  if (data == nullptr || n == 0) return;
  auto* block = static_cast<QUEUEBLOCK*>(std::malloc(sizeof(QUEUEBLOCK) + n));
  if (block == nullptr) return;  // those bytes are lost; the queue stays consistent
  block->count = n;
  block->next = nullptr;
  std::memcpy(queue_block_data(block), data, n);
  QUEUEBLOCK** tail = &q->head;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = block;
}
