// The simulated device: what it answers to each frame it receives, and the little state a
// download changes (which item is being loaded, which versions are present).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "download_store.h"
#include "sim_options.h"

namespace merovan::sim {

enum class Transport { udp, tcp, pty };

// (class, code) of the messages the device takes and sends.
struct MessageId {
    std::uint8_t msgClass;
    std::uint8_t code;
};
inline constexpr MessageId kRejection{0, 0x03};
inline constexpr MessageId kResetCommand{0, 0x05};
inline constexpr MessageId kVersionReply{0, 0x06};
inline constexpr MessageId kVersionQuery{0, 0x08};
inline constexpr MessageId kDiscoveryVersionReply{0, 0x09};
inline constexpr MessageId kAddressRequest{0, 0x11};
inline constexpr MessageId kAddressReply{0, 0x12};
inline constexpr MessageId kBeginDownload{2, 0x00};
inline constexpr MessageId kDownloadRecord{2, 0x01};
inline constexpr MessageId kEndDownload{2, 0x03};
inline constexpr MessageId kDownloadReport{2, 0x04};
inline constexpr MessageId kControllerDownloadStarts{3, 0x00};
inline constexpr MessageId kStartController{3, 0x01};
inline constexpr MessageId kProtocolDownloadStarts{4, 0x00};
inline constexpr MessageId kStartProtocol{4, 0x01};
inline constexpr MessageId kStartProtocolStatus{4, 0x02};
inline constexpr MessageId kChannelVersionQuery{4, 0x03};
inline constexpr MessageId kChannelVersionReply{4, 0x04};

// Size of one item of the version payload: a presence byte and 16 bytes of text.
inline constexpr std::size_t kVersionItemSize = 17;

// A frame with header bytes 2 and 3 set to 2 and 0xFF, built by the library's limp_build.
Bytes buildFrame(MessageId id, std::uint16_t userDefined, const Bytes& payload);

// What the device does about one received frame: the frames to send back (each its own write,
// in order) and whether it was told to reset.
struct Reaction {
    std::vector<Bytes> replies;
    bool reset = false;
};

class Device {
public:
    explicit Device(const SimOptions& options);

    // `frame` is one whole frame with a valid header. `via` is the transport it came on.
    Reaction handle(const Bytes& frame, Transport via);

private:
    // What a download in progress will load when it is started.
    enum class Target { none, channel1, channel2, controller };

    Bytes versionPayload() const;
    Bytes discoveryVersionPayload() const;
    Bytes addressPayload() const;
    bool rejects(MessageId id) const;
    void onDownloadCommand(MessageId id, const Bytes& payload, std::uint16_t userDefined, Reaction& out);

    const SimOptions& options_;
    std::string versions_[3];  // channel 1, channel 2, controller; empty: nothing loaded
    Target target_ = Target::none;
    bool downloadDone_ = false;  // a begin ... end sequence finished since the target was set
    bool downloading_ = false;   // between begin and end
    unsigned records_ = 0;
    DownloadStore store_;
};

}  // namespace merovan::sim
