/*
 * Runs the simulated device on its transports from one poll loop. Each readable descriptor is
 * read, its bytes are cut into frames, each frame goes to the Device, and the replies go back to
 * the sender through writeFrame with the fault switches applied. A reset makes the loop ignore
 * frames for a while and, unless told otherwise, drop every TCP client at the end of that round.
 * Frames in options_.emit go to each peer when it appears and, if a period is set, to all peers
 * again on a timer.
 */
#include "simulator.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include "merovan/frame.h"

namespace merovan::sim {
namespace {

const char* transportName(Transport via) {
    switch (via) {
        case Transport::udp: return "udp";
        case Transport::tcp: return "tcp";
        case Transport::pty: return "pty";
    }
    // Reached only for a value outside the three named transports.
    return "?";
}

std::string hex(const Bytes& bytes) {
    std::string out;
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (auto b : bytes) {
        // Upper-case digit pairs joined by spaces: {0x0A, 0xFF} gives "0A FF".
        if (!out.empty()) out += ' ';
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// "00/08 (12 bytes)" for a frame, plain size for anything shorter than a header.
std::string summary(const Bytes& frame) {
    if (frame.size() < kLimpHeaderSize) return std::to_string(frame.size()) + " bytes";
    // Prints header byte 9, then byte 8, each as two hex digits.
    return fmt::format("{:02X}/{:02X} ({} bytes)", frame[9], frame[8], frame.size());
}

}  // namespace

Simulator::Simulator(const SimOptions& options) : options_(options), device_(options) {
    if (options.udpPort) {
        // With --udp-any the socket listens on every local address, and replyFrom sets the address
        // replies are sent from.
        udp_ = std::make_unique<UdpEndpoint>(options.udpAnyAddress ? "0.0.0.0" : options.address, *options.udpPort);
        if (options.udpAnyAddress) udp_->replyFrom(options.address);
    }
    if (options.tcpPort) tcp_ = std::make_unique<TcpServer>(options.address, *options.tcpPort);
    if (options.pty) pty_ = std::make_unique<PtyEndpoint>(options.ptyLink);
    if (udp_ && options.udpPeer) {
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(options.udpPeer->second);
        ::inet_pton(AF_INET, options.udpPeer->first.c_str(), &peer.sin_addr);
        bool isNew = false;
        // The peer is only recorded here, and whether it was new does not matter: run's first
        // emitToAll sends the emitted frames to it.
        udp_->addPeer(peer, isNew);
    }
}

void Simulator::printEndpoints(std::FILE* out) const {
    if (udp_) std::fprintf(out, "udp %s\n", udp_->local().c_str());
    if (tcp_) std::fprintf(out, "tcp %s\n", tcp_->local().c_str());
    if (pty_) std::fprintf(out, "pty %s\n", pty_->slavePath().c_str());
    std::fprintf(out, "ready\n");
    // Flushed at once because standard output is block-buffered when it is a pipe. Without the
    // flush, a reader waiting for "ready" would not see it while the loop runs.
    std::fflush(out);
}

void Simulator::sendLogged(const Bytes& frame, const std::string& to, const WriteChunk& write) const {
    // The should_log guards keep the summary and hex texts from being built when their level is
    // off.
    if (spdlog::should_log(spdlog::level::info)) spdlog::info("tx {} {}", to, summary(frame));
    if (spdlog::should_log(spdlog::level::debug)) spdlog::debug("tx {} {}", to, hex(frame));
    writeFrame(frame, options_, write);
}

Simulator::Send Simulator::udpSender(const sockaddr_in& peer) const {
    return [this, peer](const Bytes& frame) {
        sendLogged(frame, "udp " + describe(peer),
                   [&](const std::uint8_t* data, std::size_t n) { udp_->sendTo(peer, data, n); return true; });
    };
}

Simulator::Send Simulator::tcpSender(TcpClient& client) const {
    // The sender holds a reference to the client, so it must not be used after that client is
    // dropped.
    return [this, &client](const Bytes& frame) {
        sendLogged(frame, "tcp " + client.name,
                   [&](const std::uint8_t* data, std::size_t n) { return TcpServer::send(client, data, n); });
    };
}

Simulator::Send Simulator::ptySender() const {
    return [this](const Bytes& frame) {
        sendLogged(frame, "pty", [&](const std::uint8_t* data, std::size_t n) { return pty_->write(data, n); });
    };
}

void Simulator::emitTo(const Send& send) const {
    for (const auto& frame : options_.emit) send(frame);
}

void Simulator::emitToAll() {
    if (udp_)
        for (const auto& peer : udp_->peers()) emitTo(udpSender(peer));
    if (tcp_)
        for (auto& client : tcp_->clients()) emitTo(tcpSender(client));
    if (pty_) emitTo(ptySender());
}

void Simulator::deliverFrames(FrameReader& reader, Transport via, const std::string& from, const Send& send) {
    while (auto frame = reader.next()) {
        if (const std::size_t skipped = reader.takeDiscarded())
            spdlog::info("rx {} {}: {} bytes skipped", transportName(via), from, skipped);
        // The texts are made only when they are logged: a download brings thousands of frames.
        if (spdlog::should_log(spdlog::level::info))
            spdlog::info("rx {} {} {}", transportName(via), from, summary(*frame));
        if (spdlog::should_log(spdlog::level::debug))
            spdlog::debug("rx {} {} {}", transportName(via), from, hex(*frame));
        if (Clock::now() < ignoreUntil_) {
            spdlog::info("restarting, frame ignored");
            continue;
        }
        const Reaction reaction = device_.handle(*frame, via);
        // --silent suppresses replies only. The frame still reaches the device, so its state still
        // changes, and emitted frames are unaffected.
        if (!options_.silent)
            for (const auto& reply : reaction.replies) send(reply);
        if (reaction.reset) {
            // Later frames, including the rest of this reader's buffer, are ignored until this
            // moment. With a downtime of 0 the moment has already passed, so nothing is ignored.
            ignoreUntil_ = Clock::now() + std::chrono::milliseconds(options_.resetDowntimeMs);
            // A reset from any transport, UDP and the pseudo-terminal included, drops the TCP
            // clients at the end of the round.
            dropTcpClients_ = !options_.resetKeepsTcp;
        }
    }
}

void Simulator::onUdp() {
    Bytes datagram;
    bool isNew = false;
    const sockaddr_in from = udp_->receive(datagram, isNew);
    // A new peer gets the emitted frames before any reply to its first datagram.
    if (isNew) emitTo(udpSender(from));
    // Each datagram stands alone: a frame never continues in the next one.
    FrameReader reader;
    reader.append(datagram.data(), datagram.size());
    deliverFrames(reader, Transport::udp, describe(from), udpSender(from));
}

void Simulator::onTcpAccept() {
    TcpClient& client = tcp_->accept();
    spdlog::info("tcp {} connected", client.name);
    emitTo(tcpSender(client));
}

bool Simulator::onTcpClient(TcpClient& client) {
    std::uint8_t buffer[4096];
    const ssize_t n = ::recv(client.fd.get(), buffer, sizeof buffer, 0);
    // Zero is an orderly close and a negative value an error. Both count as a disconnect, and the
    // caller drops the client.
    if (n <= 0) {
        spdlog::info("tcp {} disconnected", client.name);
        return false;
    }
    client.reader.append(buffer, static_cast<std::size_t>(n));
    deliverFrames(client.reader, Transport::tcp, client.name, tcpSender(client));
    return true;
}

void Simulator::onPty() {
    std::uint8_t buffer[4096];
    const std::size_t n = pty_->read(buffer, sizeof buffer);
    pty_->reader().append(buffer, n);
    deliverFrames(pty_->reader(), Transport::pty, "line", ptySender());
}

void Simulator::run(int signalFd) {
    const auto period = std::chrono::milliseconds(options_.emitEveryMs);
    // nextEmit is set before the first emission, so the first repeat comes one period after start.
    Clock::time_point nextEmit = Clock::now() + period;
    emitToAll();  // the pseudo-terminal and UDP peers named in advance
    for (;;) {
        // The descriptor order is fixed: the signal descriptor, then standard input when watched,
        // then UDP, the TCP listener and the pseudo-terminal, then one entry per TCP client. The
        // indexes used below depend on this order.
        std::vector<pollfd> fds{{signalFd, POLLIN, 0}};
        if (options_.exitOnStdinClose) fds.push_back({STDIN_FILENO, POLLIN, 0});
        const std::size_t transports = fds.size();
        if (udp_) fds.push_back({udp_->fd(), POLLIN, 0});
        if (tcp_) fds.push_back({tcp_->fd(), POLLIN, 0});
        if (pty_) fds.push_back({pty_->fd(), POLLIN, 0});
        const std::size_t firstClient = fds.size();
        if (tcp_)
            for (auto& client : tcp_->clients()) fds.push_back({client.fd.get(), POLLIN, 0});

        int timeout = -1;
        // Without a repeating emission, poll waits with no limit. Otherwise it waits until
        // nextEmit, rounded up: 120.3 ms left gives 121, and a time already past gives 0.
        if (!options_.emit.empty() && options_.emitEveryMs > 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(nextEmit - Clock::now());
            timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "poll");
        }

        if (fds[0].revents != 0) {
            signalfd_siginfo info{};
            // The signal is read only to log it; the loop returns either way.
            if (::read(signalFd, &info, sizeof info) > 0) spdlog::info("signal {}, ending", info.ssi_signo);
            return;
        }
        if (options_.exitOnStdinClose && fds[1].revents != 0) {
            char scratch[256];
            // Data on standard input is read and discarded; only end of file or an error ends the
            // loop.
            if (::read(STDIN_FILENO, scratch, sizeof scratch) <= 0) {
                spdlog::info("standard input closed, ending");
                return;
            }
        }
        std::size_t i = transports;
        // i moves on only for transports that are present, matching the order in which they were
        // pushed.
        if (udp_ && fds[i++].revents != 0) onUdp();
        if (tcp_ && fds[i++].revents != 0) onTcpAccept();
        if (pty_ && fds[i++].revents != 0) onPty();
        if (tcp_) {
            // Clients accepted in this round were not polled; only those before them are looked at.
            auto client = tcp_->clients().begin();
            for (std::size_t k = firstClient; k < fds.size(); ++k) {
                if (fds[k].revents != 0 && !onTcpClient(*client))
                    tcp_->drop(client++);
                else
                    ++client;
            }
            if (dropTcpClients_) {
                spdlog::info("reset: dropping {} tcp clients", tcp_->clients().size());
                tcp_->dropAll();
            }
        }
        // Cleared every round, with or without TCP, so one reset drops the clients once.
        dropTcpClients_ = false;

        if (!options_.emit.empty() && options_.emitEveryMs > 0 && Clock::now() >= nextEmit) {
            emitToAll();
            nextEmit = Clock::now() + period;
        }
    }
}

}  // namespace merovan::sim
