/*
 * Implements the simulator's transports on POSIX descriptors. Sockets are opened close-on-exec,
 * bound with SO_REUSEADDR, and then asked which address the kernel actually bound. A setup failure
 * throws std::system_error carrying errno, while a failed or partial send is only logged through
 * spdlog so the poll loop keeps running. UDP peers are remembered by address and port, TCP clients
 * live in a list the server owns, and the pseudo-terminal keeps both ends open and removes its
 * symlink on destruction.
 */
#include "transports.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace merovan::sim {
namespace {

// Relies on errno still holding the failing call's code, so it must run straight after that call.
[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Only dotted IPv4 text is accepted; inet_pton returns 0 for anything else, such as a host name,
// and does not set errno for that, so EINVAL is set by hand.
sockaddr_in socketAddress(const std::string& address, std::uint16_t port) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &out.sin_addr) != 1) {
        errno = EINVAL;
        fail("address " + address);
    }
    return out;
}

// A socket bound to address:port; `local` receives the address actually bound.
Fd boundSocket(int type, const std::string& address, std::uint16_t port, sockaddr_in& local) {
    // SOCK_CLOEXEC keeps the descriptor out of any child process.
    Fd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) fail("socket");
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    local = socketAddress(address, port);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        fail("bind " + address + ":" + std::to_string(port));
    // getsockname overwrites `local` with the real binding, so a requested port 0 reports the port
    // the kernel picked.
    socklen_t size = sizeof local;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &size);
    return fd;
}

// Both fields are compared in network order, and the address family is not compared.
bool samePeer(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

}  // namespace

// The self-move check stops the descriptor from being closed and then kept; any old descriptor is
// closed before this one takes over `other`'s.
Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

std::string describe(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

UdpEndpoint::UdpEndpoint(const std::string& address, std::uint16_t port)
    : fd_(boundSocket(SOCK_DGRAM, address, port, local_)) {}

sockaddr_in UdpEndpoint::receive(Bytes& data, bool& isNew) {
    // 65536 bytes holds any UDP datagram, so none is truncated; the buffer is then shrunk to the
    // received length, or emptied on error.
    data.resize(65536);
    sockaddr_in from{};
    socklen_t size = sizeof from;
    const ssize_t n = ::recvfrom(fd_.get(), data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
    data.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    // Cleared on every call; only a successful receive, even of an empty datagram, records the
    // sender.
    isNew = false;
    if (n >= 0) addPeer(from, isNew);
    return from;
}

void UdpEndpoint::addPeer(const sockaddr_in& peer, bool& isNew) {
    // A linear search; the list keeps references to earlier peers valid as new ones are appended.
    for (const auto& known : peers_)
        if (samePeer(known, peer)) return;
    peers_.push_back(peer);
    isNew = true;
}

void UdpEndpoint::sendTo(const sockaddr_in& peer, const std::uint8_t* data, std::size_t n) const {
    // With a reply source set, the datagram goes out through sendmsg and IP_PKTINFO; otherwise it
    // goes out from the bound address. In both cases a failure is only logged.
    if (replySource_) {
        if (!sendFromReplySource(peer, data, n))
            spdlog::warn("udp send to {} failed: {}", describe(peer), std::strerror(errno));
        return;
    }
    if (::sendto(fd_.get(), data, n, 0, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) < 0)
        spdlog::warn("udp send to {} failed: {}", describe(peer), std::strerror(errno));
}

TcpServer::TcpServer(const std::string& address, std::uint16_t port)
    : fd_(boundSocket(SOCK_STREAM, address, port, local_)) {
    if (::listen(fd_.get(), 16) != 0) fail("listen");
}

TcpClient& TcpServer::accept() {
    sockaddr_in from{};
    socklen_t size = sizeof from;
    // Throws when accept fails; the new descriptor stays blocking, and send avoids blocking
    // through its flags.
    Fd fd(::accept4(fd_.get(), reinterpret_cast<sockaddr*>(&from), &size, SOCK_CLOEXEC));
    if (fd.get() < 0) fail("accept");
    // The client is named after its peer address and starts with an empty reader; the list keeps
    // the returned reference valid across later accepts and other clients' drops.
    clients_.push_back(TcpClient{std::move(fd), describe(from), {}});
    return clients_.back();
}

bool TcpServer::send(TcpClient& client, const std::uint8_t* data, std::size_t n) {
    // MSG_NOSIGNAL turns a vanished peer into EPIPE rather than a SIGPIPE that would end the
    // process, and MSG_DONTWAIT means a full buffer never stalls the loop.
    const ssize_t sent = ::send(client.fd.get(), data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    // A full buffer keeps the client (true) and drops the whole frame; any other error returns
    // false so the caller drops the client.
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        spdlog::warn("tcp {}: peer not reading, {} bytes dropped", client.name, n);
        return true;
    }
    if (sent < 0) return false;
    // The tail of a partly sent frame is lost: for n = 100 and sent = 60, 40 bytes are reported
    // dropped.
    if (static_cast<std::size_t>(sent) < n)
        spdlog::warn("tcp {}: peer not reading, {} bytes dropped", client.name, n - static_cast<std::size_t>(sent));
    return true;
}

PtyEndpoint::PtyEndpoint(const std::string& linkPath) {
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) fail("openpty");
    master_ = Fd(master);
    slave_ = Fd(slave);
    termios settings{};
    ::tcgetattr(slave, &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(slave, TCSANOW, &settings);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    char name[128] = {};
    if (::ttyname_r(slave, name, sizeof name) != 0) fail("ttyname");
    slavePath_ = name;
    if (!linkPath.empty()) {
        // Replace an old link left by an earlier run, but never another kind of file.
        struct stat existing {};
        // Only a symlink is removed; if a regular file sits at the path, symlink fails with EEXIST
        // and the constructor throws.
        if (::lstat(linkPath.c_str(), &existing) == 0 && S_ISLNK(existing.st_mode)) ::unlink(linkPath.c_str());
        if (::symlink(slavePath_.c_str(), linkPath.c_str()) != 0) fail("symlink " + linkPath);
        linkPath_ = linkPath;
    }
}

// Removes the link only when this object created it; the body runs before the member Fds close
// both ends.
PtyEndpoint::~PtyEndpoint() {
    if (!linkPath_.empty()) ::unlink(linkPath_.c_str());
}

// With the master non-blocking, "nothing to read" and an error both come back as 0.
std::size_t PtyEndpoint::read(std::uint8_t* data, std::size_t capacity) {
    const ssize_t n = ::read(master_.get(), data, capacity);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Always returns true; a short write only logs, e.g. 50 bytes with 20 accepted logs 30 dropped.
bool PtyEndpoint::write(const std::uint8_t* data, std::size_t n) {
    const ssize_t written = ::write(master_.get(), data, n);
    if (written < 0 || static_cast<std::size_t>(written) < n)
        spdlog::warn("pty: line full, {} bytes dropped", n - static_cast<std::size_t>(written < 0 ? 0 : written));
    return true;
}

}  // namespace merovan::sim
