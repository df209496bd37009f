// Raw byte links to merovan-sim for its tests: a connected UDP socket, a TCP connection and the
// pseudo-terminal's slave end in raw mode. Each read returns what one read call gave (on UDP one
// datagram), so tests can see how the bytes were cut.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace merovan::test {

using Bytes = std::vector<std::uint8_t>;

enum class LinkKind { udp, tcp, pty };
const char* linkName(LinkKind kind);
inline void PrintTo(LinkKind kind, std::ostream* os) { *os << linkName(kind); }

class RawLink {
public:
    static std::unique_ptr<RawLink> open(LinkKind kind, std::uint16_t port, const std::string& ptyPath);
    explicit RawLink(int fd) : fd_(fd) {}
    ~RawLink();
    RawLink(const RawLink&) = delete;
    RawLink& operator=(const RawLink&) = delete;

    void send(const Bytes& bytes) const;
    // The reads that arrive within `timeoutMs` of the last one (or of the call), until at least
    // `wanted` bytes came in total; empty reads are not returned. A closed peer ends the wait
    // and sets closed().
    std::vector<Bytes> readUntil(std::size_t wanted, int timeoutMs);
    bool closed() const { return closed_; }

private:
    int fd_;
    bool closed_ = false;
};

// All reads joined.
Bytes joined(const std::vector<Bytes>& reads);

// A frame with header bytes 2 and 3 set to 2 and 0xFF, built by the library.
Bytes makeFrame(std::uint8_t msgClass, std::uint8_t code, const Bytes& payload = {},
                std::uint16_t userDefined = 0, std::uint8_t byte3 = 0xFF);

}  // namespace merovan::test
