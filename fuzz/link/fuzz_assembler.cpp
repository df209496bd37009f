// The frame assembler against a plain reference assembler (bench/interfaces): a byte stream
// built from the input (whole frames, broken headers, stray bytes) is cut into reads of sizes
// the input chooses and fed to both; they must hand out the same frames and discarded-bytes
// reports, in the same order.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fuzzer/FuzzedDataProvider.h>
#include <vector>

#include "merovan/interface.h"
#include "merovan/link/interface_internal.h"
#include "merovan/notify.h"
#include "merovan/platform/window.h"
#include "reference_assembler.h"

namespace {

namespace pf = merovan::platform;
using merovan::reference::Event;
using Bytes = std::vector<BYTE>;

constexpr DWORD kNoTransport = 7;  // the interface opens nothing; this thread feeds it
std::vector<Event> g_ours;

// Frames arrive posted, reports sent (handled at once): a report first takes the frames posted
// before it, so that the recorded order is the order of delivery.
void take_posted();
LRESULT owner_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == MVWM_FRAME) {
    auto* frame = reinterpret_cast<limp_msg*>(wParam);
    const auto* p = reinterpret_cast<const BYTE*>(frame);
    g_ours.push_back({false, Bytes(p, p + limp_len(frame))});
    std::free(frame);
    return 0;
  }
  if (message == MVWM_DISCARDED_BYTES) {
    take_posted();
    auto* block = reinterpret_cast<BYTE*>(wParam);
    const std::size_t count = static_cast<std::size_t>(block[0] << 8 | block[1]);
    g_ours.push_back({true, Bytes(block + 2, block + 2 + count)});
    std::free(block);
    return 0;
  }
  return pf::def_window_proc(window, message, wParam, lParam);
}

void take_posted() {
  pf::Message m{};
  while (pf::peek_message(m, true)) pf::dispatch_message(m);
}

tagMVINTF* interface() {
  static tagMVINTF* intf = [] {
    pf::register_window_class("FuzzAssemblerOwner", owner_proc);
    const HWND owner = pf::create_window("FuzzAssemblerOwner", pf::WindowKind::MessageOnly);
    auto* r = static_cast<tagMVINTF*>(std::calloc(1, sizeof(tagMVINTF)));
    r->cbSize = kMvIntfSize;
    r->transport = kNoTransport;
    if (InterfaceOpen(owner, r) != 0) std::abort();
    return r;
  }();
  return intf;
}

void append_frame(Bytes& stream, FuzzedDataProvider& in) {
  const auto payload = in.ConsumeIntegralInRange<std::size_t>(0, 300);
  Bytes frame(kLimpHeaderSize + payload);
  limp_hdr hdr{};
  hdr.byte2 = in.ConsumeIntegral<BYTE>();
  hdr.code = in.ConsumeIntegral<BYTE>();
  hdr.msgClass = in.ConsumeIntegral<BYTE>();
  for (std::size_t i = 0; i < payload; ++i) frame[kLimpHeaderSize + i] = static_cast<BYTE>(i * 31 + payload);
  limp_build(reinterpret_cast<limp_msg*>(frame.data()), &hdr, frame.data() + kLimpHeaderSize, payload);
  if (in.ConsumeBool()) frame[7] ^= 0x55;  // a wrong checksum
  stream.insert(stream.end(), frame.begin(), frame.end());
}

// The stream: whole frames, frames cut short, headers with a short length, stray bytes.
Bytes build_stream(FuzzedDataProvider& in) {
  Bytes stream;
  const auto pieces = in.ConsumeIntegralInRange<int>(0, 24);
  for (int i = 0; i < pieces && in.remaining_bytes() > 0; ++i) {
    switch (in.ConsumeIntegralInRange<int>(0, 4)) {
      case 0:
      case 1:
        append_frame(stream, in);
        break;
      case 2: {  // a frame cut short
        Bytes part;
        append_frame(part, in);
        part.resize(in.ConsumeIntegralInRange<std::size_t>(0, part.size()));
        stream.insert(stream.end(), part.begin(), part.end());
        break;
      }
      case 3: {  // a header whose length is below 4
        BYTE header[kLimpHeaderSize] = {0x21, 0, 2, 0xFF, 0, in.ConsumeIntegralInRange<BYTE>(0, 3), 0x7E, 0, 8, 0, 0, 0};
        stream.insert(stream.end(), header, header + kLimpHeaderSize);
        break;
      }
      default: {
        const Bytes stray = in.ConsumeBytes<BYTE>(in.ConsumeIntegralInRange<std::size_t>(0, 40));
        stream.insert(stream.end(), stray.begin(), stray.end());
        break;
      }
    }
  }
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  tagMVINTF* intf = interface();
  merovan::reference::ReferenceAssembler reference;
  std::vector<Event> expected;
  g_ours.clear();

  const Bytes stream = build_stream(in);
  for (std::size_t at = 0; at < stream.size();) {
    const std::size_t n = std::min(stream.size() - at, in.ConsumeIntegralInRange<std::size_t>(1, 600));
    QueueAppend(&intf->rxQueue, stream.data() + at, static_cast<DWORD>(n));
    merovan::link::assemble_frames(intf);
    reference.feed(stream.data() + at, n, [&](Event e) { expected.push_back(std::move(e)); });
    at += n;
  }
  take_posted();
  if (g_ours.size() != expected.size()) std::abort();
  for (std::size_t i = 0; i < expected.size(); ++i)
    if (g_ours[i].report != expected[i].report || g_ours[i].bytes != expected[i].bytes) std::abort();

  // The next input starts afresh.
  RemovePrefix(&intf->rxQueue, nullptr, QueueSize(&intf->rxQueue));
  RemovePrefix(&intf->discardQueue, nullptr, QueueSize(&intf->discardQueue));
  intf->assemblyState = 1;
  *intf->postCount = 0;
  return 0;
}
