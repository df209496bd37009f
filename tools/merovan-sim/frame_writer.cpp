/*
 * Turns one frame into the byte chunks the fault switches call for, and writes them through a
 * callback the caller gives.
 */
#include "frame_writer.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace merovan::sim {

std::vector<Bytes> shapeWrites(const Bytes& frame, const SimOptions& options) {
    Bytes one = options.strayBytes;
    one.insert(one.end(), frame.begin(), frame.end());
    constexpr std::size_t kChecksumByte = 7;
    if (options.badChecksum && frame.size() > kChecksumByte)
        ++one[options.strayBytes.size() + kChecksumByte];
    Bytes all = one;
    if (options.doubleFrames) all.insert(all.end(), one.begin(), one.end());
    if (options.splitBytes == 0) return {all};
    std::vector<Bytes> writes;
    // Example: 10 bytes with splitBytes 4 give writes of 4, 4 and 2 bytes. A doubled copy is cut
    // as part of the same run, so a chunk can span both copies.
    for (std::size_t at = 0; at < all.size(); at += options.splitBytes) {
        const std::size_t n = std::min<std::size_t>(options.splitBytes, all.size() - at);
        writes.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at),
                            all.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    return writes;
}

void writeFrame(const Bytes& frame, const SimOptions& options, const WriteChunk& write) {
    const auto writes = shapeWrites(frame, options);
    for (std::size_t i = 0; i < writes.size(); ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options.splitDelayMs));
        if (!write(writes[i].data(), writes[i].size())) return;
    }
}

}  // namespace merovan::sim
