// A plain frame assembler over one contiguous buffer, written for comparison with the
// library's: the same frames, in the same order, and the same discarded-bytes reports in the
// same places, from the same byte stream however it is cut into reads. It does only what a
// frame needs: find the two markers, check the length, copy the frame out and fix its header.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "merovan/frame.h"

namespace merovan::reference {

// What the assembler hands out, in order: a frame, or the bytes skipped before the next frame.
struct Event {
  bool report;
  std::vector<BYTE> bytes;
};

class ReferenceAssembler {
 public:
  // Takes one read; calls sink(event) for each frame and report, in order.
  template <class Sink>
  void feed(const BYTE* data, std::size_t n, Sink&& sink) {
    pending_.insert(pending_.end(), data, data + n);
    std::size_t at = 0;
    for (;;) {
      if (!held_) {
        while (pending_.size() - at >= kLimpHeaderSize && !header_at(at)) skipped_.push_back(pending_[at++]);
        if (pending_.size() - at < kLimpHeaderSize) break;
        std::memcpy(header_, pending_.data() + at, kLimpHeaderSize);
        at += kLimpHeaderSize;
        held_ = true;
      }
      const std::size_t body = limp_length_field(reinterpret_cast<const limp_hdr*>(header_)) - 4u;
      if (pending_.size() - at < body) break;
      std::vector<BYTE> frame(kLimpHeaderSize + body);
      std::memcpy(frame.data() + kLimpHeaderSize, pending_.data() + at, body);
      limp_build(reinterpret_cast<limp_msg*>(frame.data()), reinterpret_cast<const limp_hdr*>(header_),
                 frame.data() + kLimpHeaderSize, body);
      at += body;
      held_ = false;
      // Reports hold at most 65535 bytes each.
      for (std::size_t from = 0; from < skipped_.size(); from += 0xFFFF) {
        const std::size_t to = std::min(skipped_.size(), from + 0xFFFF);
        sink(Event{true, std::vector<BYTE>(skipped_.begin() + from, skipped_.begin() + to)});
      }
      skipped_.clear();
      sink(Event{false, std::move(frame)});
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
  }

 private:
  // Both markers and a length of at least 4.
  bool header_at(std::size_t at) const {
    const BYTE* h = pending_.data() + at;
    return h[0] == kLimpStartMarker && h[6] == kLimpEndMarker && ((h[4] << 8) | h[5]) >= 4;
  }

  std::vector<BYTE> pending_;
  std::vector<BYTE> skipped_;
  BYTE header_[kLimpHeaderSize] = {};
  bool held_ = false;
};

}  // namespace merovan::reference
