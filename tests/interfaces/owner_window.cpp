/*
 * Runs a message-only window on a thread of its own and records, under a mutex, the frame and
 * discarded-bytes notifications posted to it, so test threads can wait for them. The constructor
 * returns only after that thread has created the window and attached State; the destructor posts
 * kQuit and joins the thread. The window procedure copies and frees each notification's heap
 * block. Optional behaviours (holding the thread, counting down, handing frames on, serving a
 * line) are switched on by setting State fields that the procedure reads on each message. Free
 * helpers build frames and records and look into an interface's receive chain.
 */
#include "owner_window.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <future>
#include <thread>

#include "merovan/link/wide_text.h"
#include "merovan/notify.h"
#include "merovan/sharing.h"
#include "merovan/platform/sync.h"
#include "merovan/platform/window.h"

namespace interfaces_test {
namespace {

namespace pf = merovan::platform;

constexpr const char* kOwnerClass = "InterfacesTestOwner";
// Private message numbers the window is sent by its own object: kQuit ends the loop, and kHold
// blocks the window thread.
constexpr UINT kQuit = 0x7000;
constexpr UINT kHold = 0x7001;

}  // namespace

// The test thread and the window thread share this state; received and held are guarded by mutex,
// and changed is signalled on each arrival and on release.
struct OwnerWindow::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Received> received;
  HWND window = 0;
  std::thread thread;
  bool held = false;
  bool touch = false;
  std::atomic<LONG*> count_cell{nullptr};
  std::atomic<int> uncounted{0};
  std::atomic<tagMVINTF*> served{nullptr};

  static LRESULT proc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    // Messages that arrive before set_window_user_data, during creation, find no State and get 0
    // instead of default handling.
    auto* self = reinterpret_cast<State*>(pf::get_window_user_data(w));
    if (self == nullptr) return 0;
    if (message == MVWM_FRAME) {
      auto* frame = reinterpret_cast<limp_msg*>(wParam);
      const auto* p = reinterpret_cast<const BYTE*>(frame);
      if (LONG* cell = self->count_cell.load()) {
        // fetch_sub returns the old value, so an old value below 1 means the frame arrived before
        // it was counted: a cell at 0 goes to -1, and uncounted grows by one.
        if (std::atomic_ref<LONG>(*cell).fetch_sub(1) < 1) ++self->uncounted;
      }
      self->add({false, std::vector<BYTE>(p, p + limp_len(frame)), static_cast<std::uint64_t>(lParam)});
      if (self->touch) {
        auto* via = reinterpret_cast<tagMVINTF*>(lParam);
        // The frame is handed on only when the record at lParam carries the expected cbSize.
        if (via->cbSize == kMvIntfSize) NotifyPassthrough(via, reinterpret_cast<void*>(w), frame);
      }
      // The frame block belongs to this receiver, so it is freed only after the copy and any
      // handing on.
      std::free(frame);
      return 0;
    }
    if (message == MVWM_DISCARDED_BYTES) {
      auto* block = reinterpret_cast<BYTE*>(wParam);
      // The block starts with a two-byte big-endian count followed by that many bytes: 00 02 7E 7E
      // reports the two bytes 7E 7E.
      const std::size_t count = (block[0] << 8) | block[1];
      self->add({true, std::vector<BYTE>(block + 2, block + 2 + count), static_cast<std::uint64_t>(lParam)});
      std::free(block);
      return 0;
    }
    if (message == MVWM_SENT_FRAME) {  // a frame sent on a client's behalf: the copy is ours
      std::free(reinterpret_cast<void*>(wParam));
      return 0;
    }
    // Sharing messages are passed on only after serve(); until then they fall through to default
    // handling.
    if (tagMVINTF* intf = self->served.load(); intf != nullptr && IsCopyDataMessage(message))
      return HandleCopyDataMessage(w, message, wParam, lParam, intf);
    if (message == kHold) {
      std::unique_lock lock(self->mutex);
      // Waiting inside the handler blocks the window thread, so later notifications queue up until
      // release() clears held and notifies.
      self->changed.wait(lock, [self] { return !self->held; });
      return 0;
    }
    if (message == kQuit) {
      pf::destroy_window(w);
      // Posting the quit message after destroying the window makes get_message return false, which
      // ends the thread function.
      pf::post_quit_message(0);
      return 0;
    }
    return pf::def_window_proc(w, message, wParam, lParam);
  }

  void add(Received r) {
    std::lock_guard lock(mutex);
    received.push_back(std::move(r));
    changed.notify_all();
  }
};

OwnerWindow::OwnerWindow() : state_(std::make_unique<State>()) {
  // The function-local static registers the class once per process, however many owners are built.
  static const bool registered = pf::register_window_class(kOwnerClass, State::proc);
  (void)registered;
  std::promise<HWND> ready;
  auto future = ready.get_future();
  State* s = state_.get();
  // The thread uses ready only up to set_value, and the constructor blocks on the future, so the
  // promise is still alive while the thread uses it.
  state_->thread = std::thread([s, &ready] {
    HWND w = pf::create_window(kOwnerClass, pf::WindowKind::MessageOnly);
    pf::set_window_user_data(w, reinterpret_cast<LPARAM>(s));
    ready.set_value(w);
    pf::Message m{};
    while (pf::get_message(m)) pf::dispatch_message(m);
  });
  state_->window = future.get();
}

OwnerWindow::~OwnerWindow() {
  // Quitting goes through a posted message because the window belongs to the other thread; join
  // then waits for its loop to end.
  pf::post_message(state_->window, kQuit, 0, 0);
  state_->thread.join();
}

HWND OwnerWindow::handle() const { return state_->window; }

// held is set before the post, so the kHold handler waits even if it runs at once.
void OwnerWindow::hold() {
  {
    std::lock_guard lock(state_->mutex);
    state_->held = true;
  }
  pf::post_message(state_->window, kHold, 0, 0);
}

void OwnerWindow::release() {
  std::lock_guard lock(state_->mutex);
  state_->held = false;
  state_->changed.notify_all();
}

void OwnerWindow::touch_records() {
  std::lock_guard lock(state_->mutex);
  state_->touch = true;
}

void OwnerWindow::count_down(LONG* cell) { state_->count_cell.store(cell); }

int OwnerWindow::uncounted() { return state_->uncounted.load(); }

void OwnerWindow::serve(tagMVINTF* intf) { state_->served.store(intf); }

std::vector<Received> OwnerWindow::wait_for(std::size_t count) {
  std::unique_lock lock(state_->mutex);
  // After 10 s without enough entries it returns whatever has arrived, so callers check the size.
  state_->changed.wait_for(lock, std::chrono::seconds(10),
                           [&] { return state_->received.size() >= count; });
  return state_->received;
}

std::vector<Received> OwnerWindow::received() {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

std::vector<std::vector<BYTE>> OwnerWindow::frames() {
  std::vector<std::vector<BYTE>> out;
  // Reports are skipped; frames keep their order of arrival.
  for (auto& r : received())
    if (!r.report) out.push_back(r.bytes);
  return out;
}

std::vector<BYTE> make_frame(BYTE msg_class, BYTE code, const std::vector<BYTE>& payload) {
  std::vector<BYTE> bytes(kLimpHeaderSize + payload.size());
  limp_hdr hdr{};
  hdr.byte2 = 2;
  hdr.byte3 = 0xFF;
  hdr.code = code;
  hdr.msgClass = msg_class;
  limp_build(reinterpret_cast<limp_msg*>(bytes.data()), &hdr, payload.data(), payload.size());
  return bytes;
}

std::vector<BYTE> join(std::initializer_list<std::vector<BYTE>> parts) {
  std::vector<BYTE> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<BYTE> take(limp_msg* frame) {
  if (frame == nullptr) return {};
  const auto* p = reinterpret_cast<const BYTE*>(frame);
  std::vector<BYTE> out(p, p + limp_len(frame));
  std::free(frame);
  return out;
}

tagMVINTF make_record(DWORD transport, const std::u16string& address, DWORD port) {
  tagMVINTF r;
  // Zeroing the whole record leaves every member not set below at 0.
  std::memset(&r, 0, sizeof r);
  r.cbSize = kMvIntfSize;
  r.transport = transport;
  merovan::link::copy_wide(r.address, kMvIntfAddressUnits, address);
  // Only TCP records get the port; other transports keep 0.
  if (transport == MVINTF_TCP) r.port = port;
  return r;
}

limp_msg* receive_while_closing(tagMVINTF& intf) {
  // The closer waits until the receive shows up in the chain, so the close reaches a receive that
  // is already blocked instead of running ahead of it.
  std::thread closer([&intf] {
    if (eventually([&intf] { return receive_waits(intf); }))
      InterfaceClose(&intf);
  });
  limp_msg* result = InterfaceReceiveBlocking(&intf, 0xFFFFFFFF);
  closer.join();
  return result;
}

bool receive_waits(tagMVINTF& intf) {
  if (pf::wait_one(intf.chainLock, pf::INFINITE) != pf::WAIT_OBJECT_0) return false;
  // The entry after the chain head is the newest; it belongs to a waiting receive when its window
  // is the record's recvWindow.
  const bool waits = intf.chain != nullptr && intf.chain->next != nullptr &&
                     intf.chain->next->window == intf.recvWindow;
  pf::release_mutex(intf.chainLock);
  return waits;
}

// postCount is changed by other threads, so it is read through atomic_ref.
LONG post_count(const tagMVINTF& intf) { return std::atomic_ref<LONG>(*intf.postCount).load(); }

bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The condition is checked before the deadline, so false comes only after a check that failed
  // once the 10 s were up; checks are about 2 ms apart.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace interfaces_test
