// The reader thread of an interface and its working copy of the interface record.
//
// Lifetime of the working copy: frame notifications name the working copy as their interface,
// and such a notification can wait in a window's queue long after the reader has ended. So the
// working copy is never released while the process runs: each interface record gets one copy
// (kept in a process-wide table under the record's address) that every later open of the same
// record reuses. A stale notification therefore always finds readable memory, and the handles
// in it name closed objects, on which every operation fails safely (handles are never reused).
// The reader itself never outlives InterfaceClose, which waits for it on every transport, so
// two readers never share a copy.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "merovan/interface.h"
#include "merovan/link/interface_internal.h"
#include "merovan/platform/serial.h"
#include "merovan/platform/socket.h"
#include "merovan/platform/sync.h"
#include "merovan/platform/window.h"

namespace merovan::link {
namespace {

namespace pf = merovan::platform;

constexpr DWORD kReadCapacity = 4096;
constexpr DWORD kLongestDatagram = 65536;  // above the longest UDP datagram over IPv4 (65507)

std::atomic<DWORD> g_tcp_read_capacity{kReadCapacity};

struct ReaderSlot {
  tagMVINTF copy;  // the working copy
  HANDLE stop;     // manual-reset event: the proxy's reader stops waiting for frames
};

std::mutex g_slots_mutex;
std::unordered_map<const tagMVINTF*, std::unique_ptr<ReaderSlot>>& slots() {
  // Never destroyed: working copies outlive every thread, the process's exit included.
  static auto* table = new std::unordered_map<const tagMVINTF*, std::unique_ptr<ReaderSlot>>;
  return *table;
}

ReaderSlot* find_slot(const tagMVINTF* intf, bool create) {
  std::lock_guard lock(g_slots_mutex);
  auto& table = slots();
  auto it = table.find(intf);
  if (it != table.end()) return it->second.get();
  if (!create) return nullptr;
  auto slot = std::make_unique<ReaderSlot>();
  std::memset(&slot->copy, 0, sizeof slot->copy);
  slot->stop = pf::create_event(true, false);
  if (slot->stop == 0) return nullptr;
  return table.emplace(intf, std::move(slot)).first->second.get();
}

void run_callback(tagMVINTF* w) {
  PROCESSBYTESPROC callback = std::atomic_ref<PROCESSBYTESPROC>(*w->processBytes).load();
  if (callback != nullptr) callback(w);
}

// Reads until the transport ends, appending every read as one queue block.
void read_loop(tagMVINTF* w, HANDLE stop) {
  BYTE buffer[kReadCapacity];
  std::vector<BYTE> datagram;  // UDP: room for the longest datagram, so a long one is seen whole
  if (w->transport == MVINTF_UDP) datagram.resize(kLongestDatagram);
  for (;;) {
    DWORD n = 0;
    DWORD error = 0;
    switch (w->transport) {
      case MVINTF_SERIAL:
        if (pf::serial_read(w->link, buffer, kReadCapacity, pf::INFINITE, n) !=
            pf::SerialReadResult::Data)
          return;
        break;
      case MVINTF_UDP: {
        const auto r = pf::socket_receive(w->link, datagram.data(), kLongestDatagram, n, error);
        if (r != pf::SocketReceiveResult::Data && r != pf::SocketReceiveResult::Truncated) return;
        if (r == pf::SocketReceiveResult::Truncated || n > kReadCapacity) {
          // Longer than a read may be: the whole datagram is skipped, and never joined to the
          // bytes of the next one.
          report_skipped(w, datagram.data(), n);
          continue;
        }
        QueueAppend(&w->rxQueue, datagram.data(), n);
        run_callback(w);
        continue;
      }
      case MVINTF_TCP:
        // A peer that closed its side (PeerEnd) ends the reader like an error: the interface
        // stays open but deaf, and nothing spins on the finished stream.
        if (pf::socket_receive(w->link, buffer, g_tcp_read_capacity.load(), n, error) !=
            pf::SocketReceiveResult::Data)
          return;
        break;
      case MVINTF_PROXY: {
        limp_msg* frame = receive_blocking(reinterpret_cast<tagMVINTF*>(w->link), pf::INFINITE, stop);
        if (frame == nullptr) return;
        QueueAppend(&w->rxQueue, reinterpret_cast<const BYTE*>(frame),
                    static_cast<DWORD>(limp_len(frame)));
        std::free(frame);
        run_callback(w);
        if (pf::wait_one(stop, 0) == pf::WAIT_OBJECT_0) return;
        continue;
      }
      default:
        return;
    }
    QueueAppend(&w->rxQueue, buffer, n);
    run_callback(w);
  }
}

void clear_queue(tagQUEUE* q) {
  RemovePrefix(q, nullptr, QueueSize(q));
  q->cursor = nullptr;
}

}  // namespace

void set_tcp_read_capacity(DWORD capacity) {
  g_tcp_read_capacity.store(capacity == 0 ? 1 : (capacity > kReadCapacity ? kReadCapacity : capacity));
}

HANDLE start_reader(tagMVINTF* intf) {
  ReaderSlot* slot = find_slot(intf, true);
  if (slot == nullptr) return 0;
  pf::reset_event(slot->stop);
  // The copy is taken here, before the thread exists: the opener goes on writing the record
  // (readerThread) while the thread starts, and the thread must not read a field meanwhile.
  const std::size_t size = intf->cbSize < sizeof(tagMVINTF) ? intf->cbSize : sizeof(tagMVINTF);
  tagMVINTF* w = &slot->copy;
  std::memset(w, 0, sizeof *w);
  std::memcpy(w, intf, size);
  return pf::create_thread([slot, w]() -> DWORD {
    pf::set_event(w->readerReady);
    read_loop(w, slot->stop);
    clear_queue(&w->rxQueue);
    clear_queue(&w->discardQueue);
    return 0;
  });
}

void stop_reader(tagMVINTF* intf) {
  if (ReaderSlot* slot = find_slot(intf, false)) pf::set_event(slot->stop);
  if (intf->readerThread == 0) return;
  pf::wait_one_serving_sends(intf->readerThread, pf::INFINITE);
  pf::close_handle(intf->readerThread);
  intf->readerThread = 0;
}

tagMVINTF* reader_slot(const tagMVINTF* intf) {
  ReaderSlot* slot = find_slot(intf, true);
  return slot != nullptr ? &slot->copy : nullptr;
}

tagMVINTF* reader_working_copy(const tagMVINTF* intf) {
  ReaderSlot* slot = find_slot(intf, false);
  return slot != nullptr ? &slot->copy : nullptr;
}

}  // namespace merovan::link
