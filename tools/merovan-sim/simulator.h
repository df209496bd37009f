// The simulator's event loop: one thread polls every transport, hands whole frames to the
// device and writes its replies back where the frame came from.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

#include "device.h"
#include "frame_writer.h"
#include "transports.h"

namespace merovan::sim {

class Simulator {
public:
    // Opens the transports the options name; throws std::system_error when one cannot be opened.
    explicit Simulator(const SimOptions& options);

    // One line per transport ("udp ADDRESS:PORT", "tcp ADDRESS:PORT", "pty PATH"), then "ready".
    void printEndpoints(std::FILE* out) const;

    // Serves until SIGTERM or SIGINT arrives (they must be blocked in the calling thread and are
    // taken through `signalFd`), or standard input closes when the options ask for that.
    void run(int signalFd);

private:
    using Clock = std::chrono::steady_clock;
    using Send = std::function<void(const Bytes& frame)>;

    void onUdp();
    void onTcpAccept();
    bool onTcpClient(TcpClient& client);  // false when the client is gone
    void onPty();
    void deliverFrames(FrameReader& reader, Transport via, const std::string& from, const Send& send);
    void emitTo(const Send& send) const;
    void emitToAll();
    void sendLogged(const Bytes& frame, const std::string& to, const WriteChunk& write) const;
    Send udpSender(const sockaddr_in& peer) const;
    Send tcpSender(TcpClient& client) const;
    Send ptySender() const;

    const SimOptions& options_;
    Device device_;
    std::unique_ptr<UdpEndpoint> udp_;
    std::unique_ptr<TcpServer> tcp_;
    std::unique_ptr<PtyEndpoint> pty_;
    Clock::time_point ignoreUntil_{};
    bool dropTcpClients_ = false;
};

}  // namespace merovan::sim
