// The serving side of a line shared between processes, and the client's takeover when its
// server closes. Everything here runs on the thread of the window that serves the line (for
// the library's connections, the dispatch thread).
//
// Packages come from other processes of the same user (the window layer refuses other
// users), but their contents are not trusted: a package whose byte count does not fit its kind
// is refused before anything reads it, and every package is copied before it is used.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "merovan/interface.h"
#include "merovan/link/interface_internal.h"
#include "merovan/log.h"
#include "merovan/notify.h"
#include "merovan/platform/msgbox.h"
#include "merovan/platform/sync.h"
#include "merovan/platform/window.h"
#include "merovan/sharing.h"

namespace merovan::link {
namespace {

namespace pf = merovan::platform;

constexpr LRESULT kRefused = 0;
constexpr LRESULT kAccepted = 1;
constexpr std::size_t kAddressOffset = 152;  // of the address in an open request's record

HWND client_of(const tagMVINTF* intf) { return std::atomic_ref<const HWND>(intf->clientWindow).load(); }
void set_client(tagMVINTF* intf, HWND window) { std::atomic_ref<HWND>(intf->clientWindow).store(window); }

// True when the byte count fits the package's kind: an open request carries a record's shared
// part (or nothing), frames carry exactly one whole frame.
bool fits_kind(std::uint64_t kind, const pf::COPYDATASTRUCT& package) {
  if (package.cbData > 0 && package.lpData == nullptr) return false;
  switch (kind) {
    case MVCD_OPEN_REQUEST:
      return package.cbData == 0 || package.cbData == kMvIntfSharedSize;
    case MVCD_FRAME:
    case MVCD_SEND:
    case MVCD_SEND_BLOCKING:
      return package.cbData >= kLimpHeaderSize && package.cbData <= kLimpMaxFrame &&
             limp_len(static_cast<const limp_msg*>(package.lpData)) == package.cbData;
    default:
      return true;
  }
}

limp_msg* copy_frame(const void* bytes, std::size_t size) {
  auto* copy = static_cast<limp_msg*>(std::malloc(size));
  if (copy != nullptr) std::memcpy(copy, bytes, size);
  return copy;
}

// Tells the interface's owner window about a frame sent on a client's behalf (0x411); the
// window owns the copy it gets.
void tell_owner(const tagMVINTF* intf, const limp_msg* frame) {
  if (!pf::is_window_of_this_process(intf->ownerWindow)) return;
  limp_msg* copy = copy_frame(frame, limp_len(frame));
  if (copy != nullptr &&
      !pf::send_message_handled(intf->ownerWindow, MVWM_SENT_FRAME, reinterpret_cast<WPARAM>(copy), 1))
    std::free(copy);
}

// The same address, compared exactly, within the record's 32 units.
bool same_address(const WCHAR* a, const WCHAR* b) {
  for (std::size_t i = 0; i < kMvIntfAddressUnits; ++i) {
    if (a[i] != b[i]) return false;
    if (a[i] == 0) return true;
  }
  return true;
}

LRESULT open_request(HWND w, HWND requester, const BYTE* record, DWORD size, tagMVINTF* intf) {
  if (client_of(intf) != 0) return kRefused;
  // The open reply goes to every requester, a refused one too, from the receive window's
  // thread, so that this thread does not send to a requester that waits for this answer.
  pf::post_message(intf->recvWindow, MVWM_RECV_OPEN_REPLY, reinterpret_cast<WPARAM>(intf),
                   static_cast<LPARAM>(requester));
  if (size > 0) {
    WCHAR address[kMvIntfAddressUnits];
    std::memcpy(address, record + kAddressOffset, sizeof address);
    if (!same_address(address, intf->address)) return kRefused;
  }
  pf::send_message(w, MVWM_ADD_CLIENT, requester, 0);
  return kAccepted;
}

LRESULT package(HWND w, WPARAM wParam, const pf::COPYDATASTRUCT* package, tagMVINTF* intf) {
  if (package == nullptr) return kRefused;
  const std::uint64_t kind = package->dwData;
  if (!fits_kind(kind, *package)) return kRefused;
  switch (kind) {
    case MVCD_OPEN_REQUEST: {
      BYTE record[kMvIntfSharedSize];
      if (package->cbData > 0) std::memcpy(record, package->lpData, package->cbData);
      return open_request(w, static_cast<HWND>(wParam), record, package->cbData, intf);
    }
    case MVCD_FRAME: {
      limp_msg* copy = copy_frame(package->lpData, package->cbData);
      if (copy == nullptr) return 0;
      if (wParam == 1) {  // a frame the server sent: the owner window takes the copy
        if (!pf::send_message_handled(intf->ownerWindow, MVWM_SENT_FRAME,
                                      reinterpret_cast<WPARAM>(copy), 1))
          std::free(copy);
        return 0;
      }
      deliver_owned_frame(intf, copy);  // as if it had come on this interface's own line
      return 0;
    }
    case MVCD_SEND:
    case MVCD_SEND_BLOCKING: {
      limp_msg* copy = copy_frame(package->lpData, package->cbData);
      if (copy == nullptr) return -1;
      if (intf->transport != MVINTF_REMOTE) tell_owner(intf, copy);
      const int sent = kind == MVCD_SEND ? InterfaceSend(intf, copy) : InterfaceSendBlocking(intf, copy);
      std::free(copy);
      return sent;
    }
    default:
      return 0;
  }
}

// 0x409: the client's window goes to the bottom of the chain.
void add_client(tagMVINTF* intf, HWND client) {
  if (intf->chainLock == 0 || pf::wait_one(intf->chainLock, pf::INFINITE) != pf::WAIT_OBJECT_0) return;
  if (intf->chain != nullptr) {
    auto* entry = static_cast<tag_INTERFACENOTIFY*>(std::calloc(1, sizeof(tag_INTERFACENOTIFY)));
    if (entry != nullptr) {
      entry->window = client;
      tag_INTERFACENOTIFY* oldest = intf->chain;
      while (oldest->next != nullptr) oldest = oldest->next;
      entry->prev = oldest;
      oldest->next = entry;
      add_local_client(client);
      set_client(intf, client);
    }
  }
  pf::release_mutex(intf->chainLock);
}

// 0x40A: the client leaves.
void remove_client(tagMVINTF* intf, HWND client) {
  set_client(intf, 0);
  EndNotifyRedirect(intf, reinterpret_cast<void*>(client));  // a window entry's frame is not ours
  remove_local_client(client);
}

void release_entries(tag_INTERFACENOTIFY* e) {
  while (e != nullptr) {
    tag_INTERFACENOTIFY* next = e->next;
    if (e->window == 0 && e->event != 0) {
      pf::close_handle(e->event);
      std::free(e->pending);
    }
    std::free(e);
    e = next;
  }
}

// 0x40B with wParam 1: the server has closed; this client opens the line itself and keeps every
// consumer of its chain, in order.
void take_over(HWND w, tagMVINTF* intf) {
  const HWND own_client = client_of(intf);  // served on after the takeover
  set_client(intf, 0);
  intf->transport = MVINTF_HANDOVER;  // the close keeps the chain
  tag_INTERFACENOTIFY* old_sentinel = intf->chain;
  tag_INTERFACENOTIFY* consumers = old_sentinel != nullptr ? old_sentinel->next : nullptr;
  const LONG in_flight = intf->postCount != nullptr ? std::atomic_ref<LONG>(*intf->postCount).load() : 0;
  InterfaceClose(intf);
  std::free(old_sentinel);
  intf->chain = nullptr;
  // A serial line is named by a device name or a path; a network address starts with a digit.
  intf->transport = intf->address[0] >= u'0' && intf->address[0] <= u'9' ? MVINTF_TCP : MVINTF_SERIAL;
  if (InterfaceOpen(w, intf) != 0) {
    release_entries(consumers);  // nobody can collect anything from a closed interface
    return;
  }
  // Frames still on their way to the window are counted in the new cell too.
  std::atomic_ref<LONG>(*intf->postCount).fetch_add(in_flight);
  if (pf::wait_one(intf->chainLock, pf::INFINITE) != pf::WAIT_OBJECT_0) return;
  tag_INTERFACENOTIFY* sentinel = intf->chain;
  if (sentinel != nullptr && consumers != nullptr) {
    release_entries(sentinel->next);  // the owner entry the reopen made; the old one is kept
    sentinel->next = consumers;
    consumers->prev = sentinel;
  }
  pf::release_mutex(intf->chainLock);
  set_client(intf, own_client);
}

void server_closing(HWND w, WPARAM wParam, LPARAM lParam, tagMVINTF* intf) {
  if (intf->transport != MVINTF_REMOTE) return;
  if (wParam == 1) {
    take_over(w, intf);
  } else if (wParam == 0 && lParam != 0) {
    pf::ShowMessageBox(w, u"Changing notify", u"MerovanWin", 0);
    intf->link = static_cast<std::uint64_t>(lParam);
    pf::send_message(static_cast<HWND>(lParam), MVWM_ADD_CLIENT, w, 0);
  }
}

}  // namespace
}  // namespace merovan::link

int IsCopyDataMessage(UINT message) {
  namespace pf = merovan::platform;
  return message == pf::WM_COPYDATA || message == MVWM_ADD_CLIENT ||
                 message == MVWM_REMOVE_CLIENT || message == MVWM_SERVER_CLOSING
             ? 1
             : 0;
}

LRESULT HandleCopyDataMessage(HWND w, UINT message, WPARAM wParam, LPARAM lParam, tagMVINTF* intf) {
  namespace pf = merovan::platform;
  using namespace merovan::link;
  if (intf == nullptr) return 0;
  switch (message) {
    case pf::WM_COPYDATA:
      return package(w, wParam, reinterpret_cast<const pf::COPYDATASTRUCT*>(lParam), intf);
    case MVWM_ADD_CLIENT:
      add_client(intf, static_cast<HWND>(wParam));
      return 0;
    case MVWM_REMOVE_CLIENT:
      remove_client(intf, static_cast<HWND>(wParam));
      return 0;
    case MVWM_SERVER_CLOSING:
      server_closing(w, wParam, lParam, intf);
      return 0;
    default:
      return 0;
  }
}
