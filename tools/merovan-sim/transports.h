// The device's three transports, as raw descriptors for one poll loop: a UDP socket that
// remembers its peers, a TCP listener with its clients, and a pseudo-terminal pair whose slave
// end the host opens as a serial line. Each throws std::system_error when it cannot be set up.
#pragma once

#include <netinet/in.h>

#include <list>
#include <optional>
#include <string>

#include "frame_reader.h"

namespace merovan::sim {

// A file descriptor that closes itself.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

std::string describe(const sockaddr_in& address);

class UdpEndpoint {
public:
    UdpEndpoint(const std::string& address, std::uint16_t port);
    int fd() const { return fd_.get(); }
    std::string local() const { return describe(local_); }

    // Receives one datagram into `data`; returns its sender. A sender not seen before is added
    // to the peers and `isNew` is set.
    sockaddr_in receive(Bytes& data, bool& isNew);
    void addPeer(const sockaddr_in& peer, bool& isNew);
    void sendTo(const sockaddr_in& peer, const std::uint8_t* data, std::size_t n) const;
    const std::list<sockaddr_in>& peers() const { return peers_; }
    // Replies leave from this local address whatever the socket is bound to (udp_reply_source.cpp).
    void replyFrom(const std::string& address);

private:
    bool sendFromReplySource(const sockaddr_in& peer, const std::uint8_t* data, std::size_t n) const;

    sockaddr_in local_{};  // before fd_: the bind that opens fd_ fills it in
    Fd fd_;
    std::list<sockaddr_in> peers_;
    std::optional<in_addr> replySource_;
};

struct TcpClient {
    Fd fd;
    std::string name;
    FrameReader reader;
};

class TcpServer {
public:
    TcpServer(const std::string& address, std::uint16_t port);
    int fd() const { return fd_.get(); }
    std::string local() const { return describe(local_); }
    TcpClient& accept();  // a new client (the listener is readable)
    std::list<TcpClient>& clients() { return clients_; }
    void drop(std::list<TcpClient>::iterator client) { clients_.erase(client); }
    void dropAll() { clients_.clear(); }
    // Bytes go out without blocking; what the peer's buffers cannot take is dropped.
    static bool send(TcpClient& client, const std::uint8_t* data, std::size_t n);

private:
    sockaddr_in local_{};  // before fd_: the bind that opens fd_ fills it in
    Fd fd_;
    std::list<TcpClient> clients_;
};

class PtyEndpoint {
public:
    // Opens the pair in raw mode and keeps the slave end open too, so that the master neither
    // reports a hang-up nor loses written bytes while the host has the line closed.
    explicit PtyEndpoint(const std::string& linkPath);
    ~PtyEndpoint();
    PtyEndpoint(const PtyEndpoint&) = delete;
    PtyEndpoint& operator=(const PtyEndpoint&) = delete;
    int fd() const { return master_.get(); }
    const std::string& slavePath() const { return slavePath_; }
    std::size_t read(std::uint8_t* data, std::size_t capacity);
    bool write(const std::uint8_t* data, std::size_t n);
    FrameReader& reader() { return reader_; }

private:
    Fd master_, slave_;
    std::string slavePath_, linkPath_;
    FrameReader reader_;
};

}  // namespace merovan::sim
