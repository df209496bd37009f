// The notification chain: a stack of consumers per interface, guarded by the interface's
// chainLock. Frames go to the newest entry; a consumer hands a frame on to the entry below.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "merovan/interface.h"
#include "merovan/link/interface_internal.h"
#include "merovan/log.h"
#include "merovan/notify.h"
#include "merovan/platform/sync.h"
#include "merovan/platform/window.h"

namespace merovan::link {
namespace {

namespace pf = merovan::platform;

constexpr std::uint64_t kSentinelMark = ~std::uint64_t{0};

bool is_sentinel(const tag_INTERFACENOTIFY* e) { return e->window == kSentinelMark; }

// Windows of this process that are registered as the client of a line another interface of
// this process serves. They get frames as copy-data packages, as a client in another process
// does, so that each side keeps its own copy.
struct ClientWindows {
  std::mutex mutex;
  std::unordered_multiset<HWND> windows;
  std::atomic<int> count{0};  // lets deliveries skip the lookup while there is none
};

ClientWindows& client_windows() {
  static auto* c = new ClientWindows;
  return *c;
}

bool is_local_client(HWND window) {
  auto& c = client_windows();
  if (c.count.load(std::memory_order_relaxed) == 0) return false;
  std::lock_guard lock(c.mutex);
  return c.windows.count(window) != 0;
}

// Frames for a window of another process (or a client window of this one) travel as a copy.
bool copied_to(HWND window) { return !pf::is_window_of_this_process(window) || is_local_client(window); }



// The entry whose cookie is `cookie`, walking down from the sentinel; the sentinel answers to
// the cookie -1. With the chain lock held.
tag_INTERFACENOTIFY* find_entry(const tagMVINTF* intf, void* cookie) {
  const auto value = reinterpret_cast<std::uint64_t>(cookie);
  for (tag_INTERFACENOTIFY* e = intf->chain; e != nullptr; e = e->next) {
    if (is_sentinel(e)) {
      if (value == kSentinelMark) return e;
      continue;
    }
    if (e->window != 0 ? e->window == value : e->event == value) return e;
  }
  return nullptr;
}

// DoNotify's work, with the outcome for the frame's ownership.
Delivery notify_entry(tagMVINTF* intf, tag_INTERFACENOTIFY* entry, const limp_msg* frame) {
  if (entry != nullptr && is_sentinel(entry)) entry = entry->next;
  while (entry != nullptr) {
    if (entry->window != 0) {
      if (copied_to(entry->window)) {
        pf::COPYDATASTRUCT package{MVCD_FRAME, static_cast<DWORD>(limp_len(frame)),
                                   const_cast<limp_msg*>(frame)};
        pf::send_message(entry->window, pf::WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&package));
        return Delivery::Copied;
      }
      auto* owned = const_cast<limp_msg*>(frame);
      // Counted before it is posted, so that the count never misses a frame in flight: the
      // window may handle the notification (and count it down) before post_message returns.
      LONG* count = entry->window == intf->ownerWindow ? intf->postCount : nullptr;
      if (count != nullptr) std::atomic_ref<LONG>(*count).fetch_add(1);
      if (!pf::post_message(entry->window, MVWM_FRAME, reinterpret_cast<WPARAM>(owned),
                            reinterpret_cast<LPARAM>(intf), release_dropped_frame)) {
        if (count != nullptr) std::atomic_ref<LONG>(*count).fetch_sub(1);
        entry = entry->next;  // the window is gone: the entry below takes the frame
        continue;
      }
      entry->pending = owned;
      return Delivery::Handed;
    }
    if (entry->pending != nullptr) {
      WriteLog(5, u"Could not set notify msg, it was already set");
      WriteLog(5, u"ALERT YOU JUST LOST A MESSAGE");
      entry = entry->next;
      continue;
    }
    WriteLog(5, u"Setting notify msg and event");
    entry->pending = const_cast<limp_msg*>(frame);
    pf::set_event(entry->event);
    return Delivery::Handed;
  }
  return Delivery::Dropped;
}

}  // namespace

bool lock_chain(const tagMVINTF* intf) {
  const HANDLE lock = load_member(intf->chainLock);
  return lock != 0 && pf::wait_one(lock, pf::INFINITE) == pf::WAIT_OBJECT_0;
}
void unlock_chain(const tagMVINTF* intf) { pf::release_mutex(load_member(intf->chainLock)); }

Delivery deliver_frame(tagMVINTF* intf, void* cookie, const limp_msg* frame) {
  if (intf == nullptr || frame == nullptr || !lock_chain(intf)) return Delivery::Dropped;
  Delivery outcome = Delivery::Dropped;
  if (cookie != nullptr) {
    tag_INTERFACENOTIFY* e = find_entry(intf, cookie);
    if (e != nullptr && e->next != nullptr) outcome = notify_entry(intf, e->next, frame);
  } else if (intf->chain != nullptr && intf->chain->next != nullptr) {
    outcome = notify_entry(intf, intf->chain->next, frame);
  }
  unlock_chain(intf);
  return outcome;
}

void deliver_owned_frame(tagMVINTF* intf, limp_msg* frame) {
  if (deliver_frame(intf, nullptr, frame) != Delivery::Handed) std::free(frame);
}

void deliver_owned_frames(tagMVINTF* intf, limp_msg* const* frames, std::size_t n) {
  if (n == 0) return;
  const bool locked = intf != nullptr && lock_chain(intf);
  for (std::size_t i = 0; i < n; ++i) {
    Delivery outcome = Delivery::Dropped;
    if (locked && intf->chain != nullptr && intf->chain->next != nullptr)
      outcome = notify_entry(intf, intf->chain->next, frames[i]);
    if (outcome != Delivery::Handed) std::free(frames[i]);
  }
  if (locked) unlock_chain(intf);
}

void pass_frame_below(tagMVINTF* intf, void* cookie, const limp_msg* frame) {
  if (intf == nullptr || frame == nullptr || cookie == nullptr) return;
  const std::size_t size = limp_len(frame);
  auto* copy = static_cast<limp_msg*>(std::malloc(size));
  if (copy == nullptr) return;
  std::memcpy(copy, frame, size);
  if (deliver_frame(intf, cookie, copy) != Delivery::Handed) std::free(copy);
}

void release_dropped_frame(UINT, WPARAM frame, LPARAM) { std::free(reinterpret_cast<limp_msg*>(frame)); }

void add_local_client(HWND window) {
  if (!pf::is_window_of_this_process(window)) return;
  auto& c = client_windows();
  std::lock_guard lock(c.mutex);
  c.windows.insert(window);
  c.count.store(static_cast<int>(c.windows.size()));
}

void remove_local_client(HWND window) {
  auto& c = client_windows();
  std::lock_guard lock(c.mutex);
  auto it = c.windows.find(window);
  if (it != c.windows.end()) c.windows.erase(it);
  c.count.store(static_cast<int>(c.windows.size()));
}

void remove_all_entries(tagMVINTF* intf) {
  if (!lock_chain(intf)) return;
  tag_INTERFACENOTIFY* e = intf->chain;
  intf->chain = nullptr;
  // The reader's working copy holds the same sentinel pointer; it may still deliver until the
  // transport is closed, and every delivery reads the pointer under this lock.
  if (tagMVINTF* copy = reader_working_copy(intf)) copy->chain = nullptr;
  while (e != nullptr) {
    tag_INTERFACENOTIFY* next = e->next;
    if (!is_sentinel(e) && e->event != 0) {
      pf::close_handle(e->event);
      std::free(e->pending);  // nobody can collect it from a closed interface
    }
    std::free(e);
    e = next;
  }
  unlock_chain(intf);
}

}  // namespace merovan::link

using merovan::link::Delivery;

void* NotifyRedirect(tagMVINTF* intf, HWND w) {
  namespace pf = merovan::platform;
  WriteLog(3, u"NotifyRedirect(%s, %p)", merovan::link::logged_address(intf),
           reinterpret_cast<void*>(w));
  if (intf == nullptr) return nullptr;
  auto* entry = static_cast<tag_INTERFACENOTIFY*>(std::calloc(1, sizeof(tag_INTERFACENOTIFY)));
  if (entry == nullptr) return nullptr;
  entry->window = w;
  if (w == 0) {
    entry->event = pf::create_event(false, false);
    if (entry->event == 0) {
      std::free(entry);
      return nullptr;
    }
  }
  if (!merovan::link::lock_chain(intf)) {
    WriteLog(3, u"Could not add the window to the chain\n");
    if (entry->event != 0) pf::close_handle(entry->event);
    std::free(entry);
    return nullptr;
  }
  tag_INTERFACENOTIFY* sentinel = intf->chain;
  if (sentinel == nullptr) {
    sentinel = static_cast<tag_INTERFACENOTIFY*>(std::calloc(1, sizeof(tag_INTERFACENOTIFY)));
    if (sentinel == nullptr) {
      merovan::link::unlock_chain(intf);
      if (entry->event != 0) pf::close_handle(entry->event);
      std::free(entry);
      return nullptr;
    }
    sentinel->window = ~std::uint64_t{0};
    sentinel->event = ~std::uint64_t{0};
    intf->chain = sentinel;
  }
  entry->prev = sentinel;
  entry->next = sentinel->next;
  if (sentinel->next != nullptr) sentinel->next->prev = entry;
  sentinel->next = entry;
  merovan::link::unlock_chain(intf);
  return reinterpret_cast<void*>(w != 0 ? w : entry->event);
}

HRESULT DoNotify(tagMVINTF* intf, tag_INTERFACENOTIFY* entry, const limp_msg* frame) {
  if (entry == nullptr) return E_INVALIDARG;
  return merovan::link::notify_entry(intf, entry, frame) == Delivery::Dropped ? E_INVALIDARG : S_OK;
}

void NotifyPassthrough(tagMVINTF* intf, void* cookie, const limp_msg* frame) {
  merovan::link::deliver_frame(intf, cookie, frame);
}

limp_msg* EndNotifyRedirect(tagMVINTF* intf, void* cookie) {
  namespace pf = merovan::platform;
  if (intf == nullptr || !merovan::link::is_open(intf)) return nullptr;
  if (!merovan::link::lock_chain(intf)) return nullptr;
  limp_msg* frame = nullptr;
  tag_INTERFACENOTIFY* e = merovan::link::find_entry(intf, cookie);
  if (e != nullptr) {
    if (e == intf->chain) intf->chain = e->next;
    if (e->event != 0 && e->window == 0) pf::close_handle(e->event);
    if (e->prev != nullptr) e->prev->next = e->next;
    if (e->next != nullptr) e->next->prev = e->prev;
    frame = e->pending;
    std::free(e);
  }
  merovan::link::unlock_chain(intf);
  return frame;
}
