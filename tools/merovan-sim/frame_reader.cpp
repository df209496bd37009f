/*
 * Cuts one frame off the front of the buffer per call, counting every byte passed over in
 * discarded_ for takeDiscarded.
 */
#include "frame_reader.h"

#include <algorithm>

#include "merovan/frame.h"

namespace merovan::sim {

std::optional<Bytes> FrameReader::next() {
    for (;;) {
        const auto start = std::find(buffer_.begin(), buffer_.end(), kLimpStartMarker);
        discarded_ += static_cast<std::size_t>(start - buffer_.begin());
        buffer_.erase(buffer_.begin(), start);
        if (buffer_.size() < kLimpHeaderSize) return std::nullopt;
        const auto* frame = reinterpret_cast<const limp_msg*>(buffer_.data());
        // A bad header may be a marker byte inside other data, so only that one byte is dropped
        // and the search starts again at the next byte.
        if (limp_verify(frame) != 0 || limp_length_field(&frame->hdr) < 4) {
            ++discarded_;
            buffer_.erase(buffer_.begin());
            continue;
        }
        const std::size_t size = limp_len(frame);
        if (buffer_.size() < size) return std::nullopt;
        Bytes out(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(size));
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(size));
        return out;
    }
}

}  // namespace merovan::sim
