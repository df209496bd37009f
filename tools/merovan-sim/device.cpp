#include "device.h"

#include <arpa/inet.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>

#include "merovan/frame.h"

namespace merovan::sim {
namespace {

// Copies text into a fixed field of `size` bytes at `offset`, zero-padded (never terminated
// when it fills the field).
void putText(Bytes& payload, std::size_t offset, std::size_t size, const std::string& text) {
    std::copy_n(text.begin(), std::min(size, text.size()), payload.begin() + static_cast<std::ptrdiff_t>(offset));
}

void putAddress(Bytes& payload, std::size_t offset, const std::string& dotted) {
    in_addr value{};
    ::inet_pton(AF_INET, dotted.c_str(), &value);
    std::memcpy(payload.data() + offset, &value, 4);  // network order as stored
}

bool same(MessageId a, MessageId b) { return a.msgClass == b.msgClass && a.code == b.code; }

}  // namespace

Bytes buildFrame(MessageId id, std::uint16_t userDefined, const Bytes& payload) {
    limp_hdr hdr{};
    hdr.byte2 = 2;
    hdr.byte3 = 0xFF;
    hdr.code = id.code;
    hdr.msgClass = id.msgClass;
    limp_set_user_defined(&hdr, userDefined);
    Bytes frame(kLimpHeaderSize + payload.size());
    limp_build(reinterpret_cast<limp_msg*>(frame.data()), &hdr, payload.data(), payload.size());
    return frame;
}

Device::Device(const SimOptions& options)
    : options_(options),
      versions_{options.channel1Version, options.channel2Version, options.controllerVersion},
      store_(options.storeDownloads) {}

// Three items, channel 1, channel 2 and the controller, each a presence byte (1 loaded, 0 not)
// followed by 16 bytes of zero-padded text.
Bytes Device::versionPayload() const {
    Bytes payload(3 * kVersionItemSize, 0);
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t at = i * kVersionItemSize;
        payload[at] = versions_[i].empty() ? 0 : 1;
        putText(payload, at + 1, kVersionItemSize - 1, versions_[i]);
    }
    return payload;
}

// Laid out so that in the whole frame identity text 1 stands at bytes 16-25, the serial
// number's digits from byte 28 (zero-padded up to byte 51), identity text 2 at 52-61 and the
// hardware address text at 62-78.
Bytes Device::discoveryVersionPayload() const {
    Bytes payload(67, 0);
    putText(payload, 4, 10, options_.identity1);
    putText(payload, 16, 24, std::to_string(options_.serialNumber));
    putText(payload, 40, 10, options_.identity2);
    putText(payload, 50, 17, options_.macAddress);
    return payload;
}

// In the whole frame: the device's address at bytes 24-27 and its subnet mask at 28-31, both in
// network order.
Bytes Device::addressPayload() const {
    Bytes payload(20, 0);
    putAddress(payload, 12, options_.address);
    putAddress(payload, 16, options_.subnetMask);
    return payload;
}

bool Device::rejects(MessageId id) const {
    return options_.rejectAll || options_.rejected.count({id.msgClass, id.code}) != 0;
}

Reaction Device::handle(const Bytes& frame, Transport via) {
    Reaction out;
    const auto* hdr = reinterpret_cast<const limp_hdr*>(frame.data());
    const MessageId id{hdr->msgClass, hdr->code};
    const std::uint16_t userDefined = limp_user_defined(hdr);
    const Bytes payload(frame.begin() + kLimpHeaderSize, frame.end());

    if (same(id, kResetCommand)) {
        // The device restarts and answers nothing; the host reconnects and asks for the version.
        spdlog::info("reset");
        target_ = Target::none;
        downloading_ = downloadDone_ = false;
        out.reset = true;
        return out;
    }
    if (rejects(id)) {
        out.replies.push_back(buildFrame(kRejection, userDefined, {id.msgClass, id.code}));
        return out;
    }
    if (same(id, kVersionQuery)) {
        const bool udp = via == Transport::udp;
        if (!udp || options_.udpVersionReplies != UdpVersionReplies::discovery)
            out.replies.push_back(buildFrame(kVersionReply, userDefined, versionPayload()));
        if (udp && options_.udpVersionReplies != UdpVersionReplies::version)
            out.replies.push_back(buildFrame(kDiscoveryVersionReply, userDefined, discoveryVersionPayload()));
    } else if (same(id, kAddressRequest)) {
        out.replies.push_back(buildFrame(kAddressReply, userDefined, addressPayload()));
    } else if (same(id, kChannelVersionQuery)) {
        out.replies.push_back(buildFrame(kChannelVersionReply, userDefined, versionPayload()));
    } else {
        onDownloadCommand(id, payload, userDefined, out);
    }
    return out;
}

// Begin, records and the two "download starts" commands are taken silently: the host treats any
// frame that arrives during the record stream as an objection. The end of a download gets the
// download report; the start of a protocol gets its start status and then the channel's download
// status; starting the controller is silent.
void Device::onDownloadCommand(MessageId id, const Bytes& payload, std::uint16_t userDefined, Reaction& out) {
    if (same(id, kControllerDownloadStarts)) {
        target_ = Target::controller;
        downloadDone_ = false;
    } else if (same(id, kProtocolDownloadStarts)) {
        const bool channel2 = !payload.empty() && payload[0] == 1;
        target_ = channel2 ? Target::channel2 : Target::channel1;
        downloadDone_ = false;
    } else if (same(id, kBeginDownload)) {
        downloading_ = true;
        records_ = 0;
        store_.begin(payload);
    } else if (same(id, kDownloadRecord)) {
        store_.record(payload);
        if (++records_ == options_.objectAfterRecords)
            out.replies.push_back(buildFrame(kRejection, userDefined, {id.msgClass, id.code}));
    } else if (same(id, kEndDownload)) {
        store_.end();
        spdlog::info("download ended after {} records", records_);
        downloadDone_ = downloading_ && options_.downloadStatus == 0;
        downloading_ = false;
        out.replies.push_back(buildFrame(kDownloadReport, userDefined, {0, options_.downloadStatus}));
    } else if (same(id, kStartController)) {
        if (target_ == Target::controller && downloadDone_) versions_[2] = options_.loadedVersion;
        target_ = Target::none;
    } else if (same(id, kStartProtocol)) {
        const std::uint8_t channel = payload.empty() ? 0 : payload[0];
        const Target wanted = channel == 1 ? Target::channel2 : Target::channel1;
        if (target_ == wanted && downloadDone_ && options_.protocolStartStatus == 0)
            versions_[channel == 1 ? 1 : 0] = options_.loadedVersion;
        target_ = Target::none;
        out.replies.push_back(buildFrame(kStartProtocolStatus, userDefined, {channel, options_.protocolStartStatus}));
        out.replies.push_back(buildFrame(kStartProtocolStatus, userDefined, {channel, 0}));
    } else {
        spdlog::info("no answer to {:02x}/{:02x}", id.msgClass, id.code);
    }
}

}  // namespace merovan::sim
