// How the device puts a frame on the wire, with the fault switches applied: stray bytes before
// it, a spoiled header checksum, two copies in one write, or the bytes cut into small writes
// with a pause between them.
#pragma once

#include <functional>

#include "sim_options.h"

namespace merovan::sim {

// Writes one chunk; false when the peer is gone (the rest is then not written).
using WriteChunk = std::function<bool(const std::uint8_t* data, std::size_t n)>;

// The writes that carry `frame` under the given faults, in order.
std::vector<Bytes> shapeWrites(const Bytes& frame, const SimOptions& options);

// Writes `frame` as shapeWrites says, pausing between the writes of a split frame.
void writeFrame(const Bytes& frame, const SimOptions& options, const WriteChunk& write);

}  // namespace merovan::sim
