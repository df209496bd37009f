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

void assemble_frames(void* working_copy) {
  auto* w = static_cast<tagMVINTF*>(working_copy);
  bool progress;
  do {
    progress = false;
    while (w->assemblyState == kSearching && QueueSize(&w->rxQueue) >= kLimpHeaderSize) {
      if (header_at_front(&w->rxQueue)) {
        RemovePrefix(&w->rxQueue, reinterpret_cast<BYTE*>(&w->rxHeader), kLimpHeaderSize);
        w->assemblyState = kHeaderHeld;
        progress = true;
      } else {
        BYTE skipped;
        RemovePrefix(&w->rxQueue, &skipped, 1);
        QueueAppend(&w->discardQueue, &skipped, 1);
      }
    }
    if (w->assemblyState != kHeaderHeld) break;
    const DWORD body = limp_length_field(&w->rxHeader) - 4u;
    if (QueueSize(&w->rxQueue) < body) break;
    auto* frame = static_cast<limp_msg*>(std::malloc(kLimpHeaderSize + body));
    if (frame == nullptr) {
      RemovePrefix(&w->rxQueue, nullptr, body);  // the frame is lost with its allocation
    } else {
      RemovePrefix(&w->rxQueue, limp_payload(frame), body);
      limp_build(frame, &w->rxHeader, limp_payload(frame), body);
    }
    report_discarded(w);
    if (frame != nullptr) deliver_owned_frame(w, frame);
    w->assemblyState = kSearching;
    progress = true;
  } while (progress);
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
