// The frame assembler, the default process-bytes callback: it finds frame headers in the
// received bytes by their two markers, cuts whole frames out of the queue, reports the bytes it
// skipped to the owner window (0x40C) just before the frame that follows them, and delivers
// each frame to the newest consumer of the interface's notification chain.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "merovan/interface.h"
#include "merovan/link/interface_internal.h"
#include "merovan/notify.h"
#include "merovan/platform/sync.h"
#include "merovan/platform/window.h"

namespace merovan::link {
namespace {

namespace pf = merovan::platform;

constexpr DWORD kSearching = 1;
constexpr DWORD kHeaderHeld = 2;
constexpr BYTE kShortestLength = 4;  // a header with no payload

// True when the queue starts with a header the assembler accepts: both markers in place and a
// length that covers at least the four bytes after the checksum. A header with a shorter
// length cannot be a frame, so the search goes on past its first byte.
bool header_at_front(tagQUEUE* q) {
  const BYTE* start = OffsetByte(q, nullptr, 0);
  const BYTE* high = OffsetByte(q, nullptr, 4);
  const BYTE* low = OffsetByte(q, nullptr, 5);
  const BYTE* end = OffsetByte(q, nullptr, 6);
  if (*start != kLimpStartMarker || *end != kLimpEndMarker) return false;
  return ((*high << 8) | *low) >= kShortestLength;
}

// Sends the skipped bytes to the owner window as a block of a 16-bit big-endian count and the
// bytes, which a window of this process then owns (another process gets no pointer it could
// use, so the block stays ours). Reports hold at most 65535 bytes each.
void report_discarded(tagMVINTF* w) {
  DWORD left = QueueSize(&w->discardQueue);
  while (left > 0) {
    const DWORD d = left > 0xFFFF ? 0xFFFF : left;
    auto* block = static_cast<BYTE*>(std::malloc(d + 2));
    if (block == nullptr) {
      RemovePrefix(&w->discardQueue, nullptr, d);  // lost with the allocation
    } else {
      block[0] = static_cast<BYTE>(d >> 8);
      block[1] = static_cast<BYTE>(d);
      RemovePrefix(&w->discardQueue, block + 2, d);
      if (pf::is_window_of_this_process(w->ownerWindow)) {
        // The block is the window's once its procedure took it.
        if (!pf::send_message_handled(w->ownerWindow, MVWM_DISCARDED_BYTES,
                                      reinterpret_cast<WPARAM>(block), 2))
          std::free(block);
      } else {
        pf::send_message(w->ownerWindow, MVWM_DISCARDED_BYTES, reinterpret_cast<WPARAM>(block), 2);
        std::free(block);
      }
    }
    left -= d;
  }
}

}  // namespace

void report_skipped(tagMVINTF* w, const BYTE* data, DWORD n) {
  QueueAppend(&w->discardQueue, data, n);
  report_discarded(w);
}

namespace {

// The assembler works through the head block of the queue in place: a position in that block
// stands for the bytes already taken, and skipped bytes are collected as runs. Only when it
// leaves the block or ends does it bring the queue up to date (one RemovePrefix for the bytes
// taken; each run of skipped bytes goes to discardQueue with one QueueAppend before the report
// that holds it), so a frame costs no walk of the queue and no move of the block's remaining
// bytes. A header or body
// that continues in the next block is taken through the queue's own operations. The frames, their
// order and the reports are those of taking one byte or header at a time.
class Assembly {
 public:
  explicit Assembly(tagMVINTF* w) : w_(w), available_(QueueSize(&w->rxQueue)) {}
  ~Assembly() {
    commit();
    deliver();
  }

  void run() {
    for (;;) {
      if (w_->assemblyState != kHeaderHeld && !find_header()) return;
      const DWORD body = limp_length_field(&w_->rxHeader) - 4u;
      if (available_ < body) return;
      auto* frame = static_cast<limp_msg*>(std::malloc(kLimpHeaderSize + body));
      take(frame != nullptr ? limp_payload(frame) : nullptr, body);  // lost without an allocation
      if (frame != nullptr) limp_build(frame, &w_->rxHeader, limp_payload(frame), body);
      w_->assemblyState = kSearching;
      if (run_length_ > 0 || w_->discardQueue.head != nullptr) {
        // The report goes out before this frame and after those before it.
        deliver();
        flush_run();
        report_discarded(w_);
      }
      if (frame != nullptr) {
        if (ready_count_ == kReadyFrames) deliver();
        ready_[ready_count_++] = frame;
      }
    }
  }

  // Frames assembled so far go to the chain, under one taking of its lock.
  void deliver() {
    deliver_owned_frames(w_, ready_, ready_count_);
    ready_count_ = 0;
  }

 private:
  // The unread bytes of the head block.
  const BYTE* at() const { return queue_block_data(w_->rxQueue.head) + taken_; }
  DWORD left_in_block() const { return w_->rxQueue.head != nullptr ? w_->rxQueue.head->count - taken_ : 0; }

  // Searches for a header, skipping what is not one; true when one is held.
  bool find_header() {
    while (available_ >= kLimpHeaderSize) {
      if (left_in_block() >= kLimpHeaderSize) {
        const BYTE* p = at();
        const BYTE* last = p + left_in_block() - kLimpHeaderSize;  // last start with a whole header
        const BYTE* q = p;
        while (q <= last && !is_header(q)) {
          q = static_cast<const BYTE*>(std::memchr(q + 1, kLimpStartMarker, static_cast<std::size_t>(last - q)));
          if (q == nullptr) q = last + 1;
        }
        skip(static_cast<DWORD>(q - p));
        if (q <= last) {
          take(reinterpret_cast<BYTE*>(&w_->rxHeader), kLimpHeaderSize);
          w_->assemblyState = kHeaderHeld;
          return true;
        }
        continue;
      }
      // The next header would begin in this block and end in a following one.
      commit();
      if (header_at_front(&w_->rxQueue)) {
        RemovePrefix(&w_->rxQueue, reinterpret_cast<BYTE*>(&w_->rxHeader), kLimpHeaderSize);
        available_ -= kLimpHeaderSize;
        w_->assemblyState = kHeaderHeld;
        return true;
      }
      BYTE skipped;
      RemovePrefix(&w_->rxQueue, &skipped, 1);
      QueueAppend(&w_->discardQueue, &skipped, 1);
      --available_;
    }
    return false;
  }

  static bool is_header(const BYTE* p) {
    return p[0] == kLimpStartMarker && p[6] == kLimpEndMarker && ((p[4] << 8) | p[5]) >= kShortestLength;
  }

  // Skips n bytes of the head block, adding them to the run of skipped bytes.
  void skip(DWORD n) {
    if (n == 0) return;
    if (run_length_ == 0) run_start_ = taken_;
    run_length_ += n;
    taken_ += n;
    available_ -= n;
  }

  // Takes n bytes (copied to out when not null), from the head block when it holds them all.
  void take(BYTE* out, DWORD n) {
    if (left_in_block() >= n) {
      if (out != nullptr) std::memcpy(out, at(), n);
      taken_ += n;
    } else {
      commit();
      RemovePrefix(&w_->rxQueue, out, n);
    }
    available_ -= n;
  }

  // The run of skipped bytes goes to discardQueue.
  void flush_run() {
    if (run_length_ > 0) QueueAppend(&w_->discardQueue, queue_block_data(w_->rxQueue.head) + run_start_, run_length_);
    run_length_ = 0;
  }

  // Brings the queues up to date: the skipped bytes go to discardQueue, the bytes taken leave
  // rxQueue.
  void commit() {
    flush_run();
    if (taken_ > 0) RemovePrefix(&w_->rxQueue, nullptr, taken_);
    taken_ = 0;
  }

  tagMVINTF* w_;
  DWORD available_;     // bytes of rxQueue not taken yet
  DWORD taken_ = 0;     // bytes of the head block taken but still in it
  DWORD run_start_ = 0; // the run of skipped bytes in the head block: where it starts
  DWORD run_length_ = 0;
  static constexpr std::size_t kReadyFrames = 32;
  limp_msg* ready_[kReadyFrames];  // assembled, not yet delivered, in order
  std::size_t ready_count_ = 0;
};

}  // namespace

void assemble_frames(void* working_copy) {
  Assembly(static_cast<tagMVINTF*>(working_copy)).run();
}

}  // namespace merovan::link

PROCESSBYTESPROC SetProcessBytesCallback(tagMVINTF* intf, PROCESSBYTESPROC callback) {
  if (intf == nullptr || intf->processBytes == nullptr) return nullptr;
  return std::atomic_ref<PROCESSBYTESPROC>(*intf->processBytes).exchange(callback);
}

int WaitInterfaceQueueEmpty(tagMVINTF* intf, DWORD timeout) {
  namespace pf = merovan::platform;
  if (intf == nullptr) return 0;
  for (DWORD elapsed = 0; QueueSize(&intf->rxQueue) != 0 && elapsed < timeout; elapsed += 20)
    pf::sleep_ms(20);
  return QueueSize(&intf->rxQueue) == 0 ? 1 : 0;
}
