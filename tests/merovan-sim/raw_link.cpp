/*
 * Opens the test side of a link to merovan-sim. A pseudo-terminal path is opened and put into raw
 * mode; otherwise a UDP or TCP socket is connected to the given loopback port. readUntil collects
 * whole read results until enough bytes arrived or a poll times out, keeping each read separate.
 * makeFrame builds frames through the library's limp_build, so tests speak the same format as the
 * code under test.
 */
#include "raw_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "merovan/frame.h"

namespace merovan::test {

// Used by PrintTo, so parameterised tests show the link kind by name.
const char* linkName(LinkKind kind) {
    switch (kind) {
        case LinkKind::udp: return "udp";
        case LinkKind::tcp: return "tcp";
        case LinkKind::pty: return "pty";
    }
    return "?";
}

std::unique_ptr<RawLink> RawLink::open(LinkKind kind, std::uint16_t port, const std::string& ptyPath) {
    int fd = -1;
    if (kind == LinkKind::pty) {
        // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling
        // terminal.
        fd = ::open(ptyPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios settings{};
        ::tcgetattr(fd, &settings);
        ::cfmakeraw(&settings);
        ::tcsetattr(fd, TCSANOW, &settings);
    } else {
        // Connecting the UDP socket fixes the peer, so plain write and read work without
        // addresses.
        fd = ::socket(AF_INET, (kind == LinkKind::udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
        sockaddr_in sim{};
        sim.sin_family = AF_INET;
        sim.sin_port = htons(port);
        sim.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&sim), sizeof sim), 0);
    }
    // A failed open is reported, but a RawLink holding fd -1 is still returned.
    EXPECT_GE(fd, 0) << linkName(kind);
    return std::make_unique<RawLink>(fd);
}

RawLink::~RawLink() {
    if (fd_ >= 0) ::close(fd_);
}

void RawLink::send(const Bytes& bytes) const {
    EXPECT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Each poll waits up to timeoutMs again, so the timeout runs from the last read, not from the
// call.
std::vector<Bytes> RawLink::readUntil(std::size_t wanted, int timeoutMs) {
    std::vector<Bytes> reads;
    std::size_t total = 0;
    while (total < wanted) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) break;
        // The 64 KiB buffer takes a large UDP datagram in a single read.
        Bytes buffer(65536);
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        // End of file and read errors both end the wait and mark the link closed.
        if (n <= 0) {
            closed_ = true;
            break;
        }
        buffer.resize(static_cast<std::size_t>(n));
        total += buffer.size();
        reads.push_back(std::move(buffer));
    }
    return reads;
}

Bytes joined(const std::vector<Bytes>& reads) {
    Bytes out;
    for (const auto& r : reads) out.insert(out.end(), r.begin(), r.end());
    return out;
}

Bytes makeFrame(std::uint8_t msgClass, std::uint8_t code, const Bytes& payload, std::uint16_t userDefined,
                std::uint8_t byte3) {
    limp_hdr hdr{};
    hdr.byte2 = 2;
    hdr.byte3 = byte3;
    hdr.code = code;
    hdr.msgClass = msgClass;
    // Set before building, because limp_build keeps header bytes 8–11 as given.
    limp_set_user_defined(&hdr, userDefined);
    // Sized exactly to the header plus the payload. The size limp_build returns is not checked.
    Bytes frame(kLimpHeaderSize + payload.size());
    limp_build(reinterpret_cast<limp_msg*>(frame.data()), &hdr, payload.data(), payload.size());
    return frame;
}

}  // namespace merovan::test
