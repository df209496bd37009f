// The wire bytes of discovery: the two requests (frames without payload) and where the
// replies carry what is read from them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace merovan::coinstaller::wire {

inline constexpr std::uint16_t kDevicePort = 2729;

// The version query (also the probe of the list file's devices) and the address request.
inline constexpr std::array<std::uint8_t, 12> kVersionQuery = {0x21, 0x00, 0x02, 0xFF, 0x00, 0x04,
                                                               0x7E, 0x5C, 0x08, 0x00, 0x00, 0x00};
inline constexpr std::array<std::uint8_t, 12> kAddressRequest = {
    0x21, 0x00, 0x02, 0xFF, 0x00, 0x04, 0x7E, 0x5C, 0x11, 0x00, 0x00, 0x01};

// Replies: at most this much of a datagram is looked at.
inline constexpr std::size_t kReplyBufferSize = 256;
inline constexpr std::size_t kCodeOffset = 8;
inline constexpr std::size_t kClassOffset = 9;
inline constexpr std::uint8_t kVersionReplyCode = 9;
inline constexpr std::uint8_t kAddressReplyCode = 18;

// Version reply.
inline constexpr std::size_t kIdentity1Offset = 16;
inline constexpr std::size_t kIdentity2Offset = 52;
inline constexpr std::size_t kIdentityBytes = 10;
inline constexpr std::size_t kSerialOffset = 28;
inline constexpr std::size_t kMacOffset = 62;
inline constexpr std::size_t kMacBytes = 17;

// Address reply.
inline constexpr std::size_t kMaskOffset = 28;

}  // namespace merovan::coinstaller::wire
