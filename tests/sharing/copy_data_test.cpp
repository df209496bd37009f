// The serving side's handling of packages and messages within one process: an interface whose
// transport opens nothing, served by a window of the test, and requests made as another process
// would make them.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "merovan/interface.h"
#include "merovan/link/wide_text.h"
#include "merovan/notify.h"
#include "merovan/platform/window.h"
#include "merovan/sharing.h"
#include "owner_window.h"

namespace {

namespace pf = merovan::platform;
using interfaces_test::eventually;
using interfaces_test::make_frame;
using Bytes = std::vector<BYTE>;

constexpr DWORD kNoTransport = 7;

TEST(CopyData, TheSharingMessagesAreRecognised) {
  for (UINT m : {0x4Au, 0x409u, 0x40Au, 0x40Bu}) EXPECT_EQ(IsCopyDataMessage(m), 1) << m;
  for (UINT m : {0x404u, 0x40Cu, 0x411u, 0u}) EXPECT_EQ(IsCopyDataMessage(m), 0) << m;
}

// What the requester's window gets: open replies (copy-data kind 1) with their bytes.
std::mutex g_mutex;
std::vector<Bytes> g_replies;

LRESULT requester_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == pf::WM_COPYDATA) {
    const auto* package = reinterpret_cast<const pf::COPYDATASTRUCT*>(lParam);
    if (package->dwData == MVCD_OPEN_REPLY) {
      const auto* p = static_cast<const BYTE*>(package->lpData);
      std::lock_guard lock(g_mutex);
      g_replies.emplace_back(p, p + package->cbData);
    }
    return 0;
  }
  return pf::def_window_proc(window, message, wParam, lParam);
}

std::size_t replies() {
  std::lock_guard lock(g_mutex);
  return g_replies.size();
}

class Serving : public testing::Test {
 protected:
  void SetUp() override {
    static const bool registered = pf::register_window_class("SharingTestRequester", requester_proc);
    (void)registered;
    intf_ = interfaces_test::make_record(kNoTransport, u"/dev/shared-line");
    ASSERT_EQ(InterfaceOpen(server_.handle(), &intf_), 0u);
    server_.serve(&intf_);
    requester_ = pf::create_window("SharingTestRequester", pf::WindowKind::MessageOnly);
  }
  void TearDown() override {
    InterfaceClose(&intf_);
    pf::destroy_window(requester_);
  }

  LRESULT handle(std::uint64_t kind, const void* data, DWORD size, WPARAM wParam) {
    pf::COPYDATASTRUCT package{kind, size, const_cast<void*>(data)};
    return HandleCopyDataMessage(server_.handle(), pf::WM_COPYDATA, wParam,
                                 reinterpret_cast<LPARAM>(&package), &intf_);
  }

  // Serves the requester window's messages until n open replies came.
  bool replies_reach(std::size_t n) {
    return eventually([&] {
      pf::Message m{};
      while (pf::peek_message(m, true)) pf::dispatch_message(m);
      return replies() >= n;
    });
  }

  interfaces_test::OwnerWindow server_;
  tagMVINTF intf_;
  HWND requester_ = 0;
};

TEST_F(Serving, OpenRequestsAreAnsweredByAddressAndOneClientAtATime) {
  g_replies.clear();
  tagMVINTF other = interfaces_test::make_record(MVINTF_SERIAL, u"/dev/another-line");
  tagMVINTF same = interfaces_test::make_record(MVINTF_SERIAL, u"/dev/shared-line");
  // Another address: refused, yet the open reply with the server's record goes out.
  EXPECT_EQ(handle(MVCD_OPEN_REQUEST, &other, kMvIntfSharedSize, requester_), 0);
  ASSERT_TRUE(replies_reach(1));
  EXPECT_EQ(g_replies[0].size(), kMvIntfSharedSize);
  EXPECT_EQ(std::memcmp(g_replies[0].data() + 152, intf_.address, sizeof intf_.address), 0);
  // The same address: accepted, and the requester becomes the one client, below the owner.
  EXPECT_EQ(handle(MVCD_OPEN_REQUEST, &same, kMvIntfSharedSize, requester_), 1);
  EXPECT_EQ(intf_.clientWindow, requester_);
  // A second requester is refused while it is registered; an empty request would be accepted.
  EXPECT_EQ(handle(MVCD_OPEN_REQUEST, nullptr, 0, requester_ + 1), 0);
  // The client leaves; now a request without bytes is accepted.
  HandleCopyDataMessage(server_.handle(), MVWM_REMOVE_CLIENT, requester_, 0, &intf_);
  EXPECT_EQ(intf_.clientWindow, 0u);
  EXPECT_EQ(handle(MVCD_OPEN_REQUEST, nullptr, 0, requester_), 1);
  EXPECT_TRUE(replies_reach(3));
}

TEST_F(Serving, PackagesWhoseSizeDoesNotFitTheirKindAreRefusedUnread) {
  const Bytes frame = make_frame(0, 8, {1, 2, 3});
  Bytes longer = frame;
  longer[5] = 40;  // the length says more than the package holds
  struct Case {
    std::uint64_t kind;
    Bytes bytes;
  };
  const Case cases[] = {
      {MVCD_OPEN_REQUEST, Bytes(100, 0)},
      {MVCD_OPEN_REQUEST, Bytes(kMvIntfSharedSize - 1, 0)},
      {MVCD_FRAME, Bytes(frame.begin(), frame.begin() + 5)},
      {MVCD_SEND, longer},
      {MVCD_SEND_BLOCKING, Bytes(frame.begin(), frame.end() - 1)},
  };
  for (const Case& c : cases) {
    // Each copy sits in a block of its own size, so a read past it is caught by the sanitizer.
    auto* exact = static_cast<BYTE*>(std::malloc(c.bytes.size()));
    std::memcpy(exact, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(handle(c.kind, exact, static_cast<DWORD>(c.bytes.size()), requester_), 0) << c.kind;
    std::free(exact);
  }
  EXPECT_EQ(intf_.clientWindow, 0u);
  EXPECT_EQ(intf_.sendCounter, 0);
  EXPECT_TRUE(server_.received().empty());
}

TEST_F(Serving, AFrameFromTheServerReachesTheNewestConsumerAsIfItCameOnTheLine) {
  const Bytes frame = make_frame(0, 6, {7});
  EXPECT_EQ(handle(MVCD_FRAME, frame.data(), static_cast<DWORD>(frame.size()), 0), 0);
  const auto got = server_.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, frame);
  EXPECT_EQ(got[0].via, reinterpret_cast<std::uint64_t>(&intf_));
}

}  // namespace
