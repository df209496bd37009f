// A proxy interface that taps a UDP interface: it takes the wrapped interface's frames, sends
// through it, and mirrors what it sends into its pipe.
#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "loopback_peer.h"
#include "merovan/interface.h"
#include "merovan/link/interface_internal.h"
#include "merovan/notify.h"
#include "merovan/platform/pipe.h"
#include "owner_window.h"

namespace {

using namespace interfaces_test;
using Bytes = std::vector<BYTE>;

// kQuery has class 0, code 8 and no payload; kReply has class 0, code 6 and the one-byte payload
// 'p'.
const Bytes kQuery = make_frame(0, 8, {});
const Bytes kReply = make_frame(0, 6, {'p'});

// A reader of a proxy's mirror pipe.
class MirrorReader {
 public:
  explicit MirrorReader(const std::string& path) {
    // SOCK_SEQPACKET keeps message boundaries, so each recv returns exactly one mirrored frame.
    fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // The path is cut to leave room for the terminating zero that sa's zero fill supplies.
    std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }
  ~MirrorReader() { ::close(fd_); }
  bool connected() const { return connected_; }
  Bytes message() {
    pollfd p{fd_, POLLIN, 0};
    // Waits up to 5 s; a time-out or a failed recv gives an empty message.
    if (::poll(&p, 1, 5000) != 1) return {};
    Bytes buffer(70000);
    auto n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return buffer;
  }

 private:
  int fd_;
  bool connected_ = false;
};

TEST(ProxyInterface, TapsTheWrappedInterfaceAndMirrorsItsSends) {
  const std::string address = loopback_address(5);
  UdpPeer device(address);
  ASSERT_TRUE(device.ok());
  OwnerWindow wrapped_owner;
  OwnerWindow proxy_consumer;
  tagMVINTF wrapped = make_record(MVINTF_UDP, std::u16string(address.begin(), address.end()));
  ASSERT_EQ(InterfaceOpen(wrapped_owner.handle(), &wrapped), 0u);

  tagMVINTF proxy = make_record(MVINTF_UDP, u"");
  // A null proxy or a null wrapped record is refused with 0.
  EXPECT_EQ(InterfaceProxyWrap(nullptr, &wrapped), 0);
  EXPECT_EQ(InterfaceProxyWrap(&proxy, nullptr), 0);
  ASSERT_EQ(InterfaceProxyWrap(&proxy, &wrapped), 1);
  EXPECT_EQ(proxy.transport, MVINTF_PROXY);
  // The wrapped proxy starts with the wrapped interface's owner; NotifyRedirect then sends its
  // frames to proxy_consumer instead.
  EXPECT_EQ(proxy.ownerWindow, wrapped.ownerWindow);
  NotifyRedirect(&proxy, proxy_consumer.handle());

  // The mirror pipe's name is derived from the proxy record, so the reader connects only after the
  // wrap.
  MirrorReader mirror(merovan::platform::pipe_path(merovan::link::mirror_pipe_name(&proxy)));
  ASSERT_TRUE(mirror.connected());
  // Both the plain and the blocking send go through the wrapped interface to the device and also
  // appear in the mirror.
  EXPECT_EQ(InterfaceSend(&proxy, reinterpret_cast<const limp_msg*>(kQuery.data())), 12);
  EXPECT_EQ(device.receive(), kQuery);
  EXPECT_EQ(mirror.message(), kQuery);
  EXPECT_EQ(InterfaceSendBlocking(&proxy, reinterpret_cast<const limp_msg*>(kQuery.data())), 12);
  EXPECT_EQ(device.receive(), kQuery);
  EXPECT_EQ(mirror.message(), kQuery);

  // The proxy's reader waits on the wrapped interface and takes its next frame.
  ASSERT_TRUE(eventually([&] { return receive_waits(wrapped); }));
  // The reply is sent only once the proxy's reader waits on the wrapped interface, so the reader,
  // not the wrapped owner, takes it.
  device.send(kReply);
  auto got = proxy_consumer.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, kReply);
  // The frame comes through the reader's working copy of the record, not through proxy itself.
  EXPECT_EQ(got[0].via, reinterpret_cast<std::uint64_t>(merovan::link::reader_working_copy(&proxy)));
  EXPECT_TRUE(wrapped_owner.received().empty());

  // A closed proxy takes nothing more: the wrapped interface's owner gets the frames again.
  InterfaceClose(&proxy);
  // With the proxy closed, nothing waits on the wrapped interface, so this reply goes to its owner
  // window.
  device.send(kReply);
  ASSERT_EQ(wrapped_owner.wait_for(1).size(), 1u);
  EXPECT_EQ(wrapped_owner.frames()[0], kReply);
  // The proxy's consumer still has only the first reply.
  EXPECT_EQ(proxy_consumer.received().size(), 1u);
  InterfaceClose(&wrapped);
}

}  // namespace
