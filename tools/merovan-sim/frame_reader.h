// Cuts whole frames out of received bytes: skips to a start marker, drops a byte at a time while
// the header there is not valid (wrong markers, wrong checksum, length below 4), and waits for
// the rest of a frame whose header is valid.
#pragma once

#include <cstddef>
#include <optional>

#include "sim_options.h"

namespace merovan::sim {

class FrameReader {
public:
    void append(const std::uint8_t* data, std::size_t n) { buffer_.insert(buffer_.end(), data, data + n); }

    // The next whole frame, or nothing until more bytes arrive.
    std::optional<Bytes> next();

    // Bytes dropped since the last call (for the log).
    std::size_t takeDiscarded() {
        const std::size_t n = discarded_;
        discarded_ = 0;
        return n;
    }

    void clear() { buffer_.clear(); }

private:
    Bytes buffer_;
    std::size_t discarded_ = 0;
};

}  // namespace merovan::sim
