// Sockets and message pipes of the platform layer, against loopback peers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "merovan/platform/pipe.h"
#include "merovan/platform/socket.h"
#include "merovan/platform/sync.h"

namespace mp = merovan::platform;

namespace {

TEST(Socket, ParsesDottedIpv4Only) {
  std::uint32_t a = 0;
  EXPECT_TRUE(mp::parse_ipv4("192.168.0.5", a));
  EXPECT_EQ(a, 0xC0A80005u);
  for (const char* bad : {"", "device.local", "10.0.0.1:5000", "300.1.1.1", "::1"})
    EXPECT_FALSE(mp::parse_ipv4(bad, a)) << bad;
}

// A listening socket on 127.0.0.1 and its port.
struct Listener {
  // The socket is made in the member initializer. The constructor binds port 0 on loopback, so the
  // kernel picks a free port, which getsockname reads back. The calls' results are not checked.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::uint16_t port = 0;
  Listener() {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(fd, 1);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
  }
  ~Listener() { ::close(fd); }
};

TEST(Socket, StreamReceivesDataThenThePeersEnd) {
  Listener listener;
  DWORD error = 1;
  HANDLE s = mp::tcp_connect(0x7F000001, listener.port, error);
  ASSERT_NE(s, 0u);
  EXPECT_EQ(error, 0u);
  int peer = ::accept(listener.fd, nullptr, nullptr);
  ASSERT_EQ(::send(peer, "abc", 3, 0), 3);
  char buffer[16];
  DWORD n = 0;
  EXPECT_EQ(mp::socket_receive(s, buffer, sizeof buffer, n, error), mp::SocketReceiveResult::Data);
  EXPECT_EQ(std::string(buffer, n), "abc");
  EXPECT_EQ(mp::socket_send(s, "xy", 2), 2);
  EXPECT_EQ(::recv(peer, buffer, sizeof buffer, 0), 2);
  ::close(peer);
  // After the peer closes, the receive reports PeerEnd rather than Data with no bytes.
  EXPECT_EQ(mp::socket_receive(s, buffer, sizeof buffer, n, error), mp::SocketReceiveResult::PeerEnd);
  mp::close_handle(s);
}

// Nobody accepts or sends, so the receive blocks until the other thread closes the handle after 50
// ms. A send on the closed handle then reports -1.
TEST(Socket, CloseEndsAWaitingReceive) {
  Listener listener;
  DWORD error = 0;
  HANDLE s = mp::tcp_connect(0x7F000001, listener.port, error);
  ASSERT_NE(s, 0u);
  std::thread closer([s] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    mp::close_handle(s);
  });
  char buffer[4];
  DWORD n = 0;
  EXPECT_EQ(mp::socket_receive(s, buffer, sizeof buffer, n, error), mp::SocketReceiveResult::Aborted);
  closer.join();
  EXPECT_EQ(mp::socket_send(s, "x", 1), -1);
}

TEST(Socket, RefusedConnectionAndDatagrams) {
  std::uint16_t closed;
  {
    // The listener is closed at the end of this scope, so connecting to its port is refused.
    Listener gone;
    closed = gone.port;
  }
  DWORD error = 0;
  EXPECT_EQ(mp::tcp_connect(0x7F000001, closed, error), 0u);
  EXPECT_EQ(error, mp::WSAECONNREFUSED);

  // The raw socket binds to a loopback port the kernel picks. recvfrom captures the sender address
  // of a, so the reply goes back to it.
  HANDLE a = mp::udp_open(error);
  ASSERT_NE(a, 0u);
  int raw = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  ::bind(raw, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ::getsockname(raw, reinterpret_cast<sockaddr*>(&sa), &len);
  EXPECT_EQ(mp::socket_send_to(a, "datagram", 8, 0x7F000001, ntohs(sa.sin_port)), 8);
  char buffer[16];
  sockaddr_in from{};
  socklen_t from_len = sizeof from;
  ASSERT_EQ(::recvfrom(raw, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_len), 8);
  ASSERT_EQ(::sendto(raw, "reply!", 6, 0, reinterpret_cast<sockaddr*>(&from), from_len), 6);
  DWORD n = 0;
  // A datagram longer than the buffer is cut, and says so with its whole length.
  EXPECT_EQ(mp::socket_receive(a, buffer, 4, n, error), mp::SocketReceiveResult::Truncated);
  EXPECT_EQ(std::string(buffer, n), "repl");
  EXPECT_EQ(error, 6u);
  ::close(raw);
  mp::close_handle(a);
}

// SOCK_SEQPACKET keeps message boundaries, so each recv below returns exactly one message. strncpy
// leaves the last byte of sun_path as the terminator.
int connect_reader(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  return fd;
}

TEST(Pipe, EveryConnectedReaderGetsWholeMessages) {
  // The process id keeps concurrent test processes from sharing a pipe name.
  const std::string name = "platform-test-" + std::to_string(::getpid());
  HANDLE pipe = mp::pipe_create(name);
  ASSERT_NE(pipe, 0u);
  EXPECT_FALSE(mp::pipe_write(pipe, "lost", 4, false));  // nobody connected
  int r1 = connect_reader(mp::pipe_path(name));
  int r2 = connect_reader(mp::pipe_path(name));
  EXPECT_TRUE(mp::pipe_write(pipe, "first", 5, true));
  EXPECT_TRUE(mp::pipe_write(pipe, "second", 6, false));
  // Both readers must receive both messages, whole and in order: 5 bytes, then 6.
  for (int fd : {r1, r2}) {
    char buffer[16];
    EXPECT_EQ(::recv(fd, buffer, sizeof buffer, 0), 5);
    EXPECT_EQ(std::string(buffer, 5), "first");
    EXPECT_EQ(::recv(fd, buffer, sizeof buffer, 0), 6);
    ::close(fd);
  }
  mp::close_handle(pipe);
  EXPECT_NE(::access(mp::pipe_path(name).c_str(), F_OK), 0);  // the endpoint is gone
}

}  // namespace
