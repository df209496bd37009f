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

HWND client_of(const tagMVINTF* intf) { return load_member(intf->clientWindow); }
void set_client(tagMVINTF* intf, HWND window) { store_member(intf->clientWindow, window); }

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

void release_block(UINT, WPARAM block, LPARAM) { std::free(reinterpret_cast<void*>(block)); }

LRESULT open_request(HWND w, HWND requester, const BYTE* record, DWORD size, tagMVINTF* intf) {
  if (client_of(intf) != 0) return kRefused;
  // The record is read under its send lock, which its opener releases when the open is done
  // (messages sent to this thread are served meanwhile: the interface's reader may be sending
  // one while a close holds the lock). Members that change without the lock are read as
  // atomics, word by word.
  const HANDLE lock = load_member(intf->sendLock);
  if (lock == 0 || pf::wait_any_serving_sends(&lock, 1, pf::INFINITE) != pf::WAIT_OBJECT_0) return kRefused;
  static_assert(kMvIntfSharedSize % sizeof(std::uint64_t) == 0 && alignof(tagMVINTF) >= 8);
  auto* reply = static_cast<std::uint64_t*>(std::malloc(kMvIntfSharedSize));
  if (reply != nullptr) {
    const auto* words = reinterpret_cast<const std::uint64_t*>(intf);
    for (std::size_t i = 0; i < kMvIntfSharedSize / sizeof(std::uint64_t); ++i) reply[i] = load_member(words[i]);
  }
  bool same = true;
  if (size > 0) {
    WCHAR address[kMvIntfAddressUnits];
    std::memcpy(address, record + kAddressOffset, sizeof address);
    same = same_address(address, intf->address);
  }
  const HWND recv_window = load_member(intf->recvWindow);
  pf::release_mutex(lock);
  // The open reply goes to every requester, a refused one too, from the receive window's
  // thread, so that this thread does not send to a requester that waits for this answer.
  if (reply != nullptr && !pf::post_message(recv_window, MVWM_RECV_OPEN_REPLY, reinterpret_cast<WPARAM>(reply),
                                            static_cast<LPARAM>(requester), release_block))
    std::free(reply);
  if (!same) return kRefused;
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
  if (!lock_chain(intf)) return;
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
  unlock_chain(intf);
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
// The close and the reopen keep the chain as it is (its owner entry is w's already), so every
// consumer stays where it was, and the two cells (InterfaceOpen, InterfaceClose).
void take_over(HWND w, tagMVINTF* intf) {
  const HWND own_client = client_of(intf);  // served on after the takeover
  set_client(intf, 0);
  store_member(intf->transport, MVINTF_HANDOVER);
  InterfaceClose(intf);
  // A serial line is named by a device name or a path; a network address starts with a digit.
  store_member(intf->transport,
               intf->address[0] >= u'0' && intf->address[0] <= u'9' ? MVINTF_TCP : MVINTF_SERIAL);
  if (InterfaceOpen(w, intf) != 0) {
    release_entries(intf->chain);  // nobody can collect anything from a closed interface
    intf->chain = nullptr;
    return;
  }
  set_client(intf, own_client);
}

void server_closing(HWND w, WPARAM wParam, LPARAM lParam, tagMVINTF* intf) {
  if (intf->transport != MVINTF_REMOTE) return;
  if (wParam == 1) {
    take_over(w, intf);
  } else if (wParam == 0 && lParam != 0) {
    pf::ShowMessageBox(w, u"Changing notify", u"MerovanWin", 0);
    // Sends read link under the send lock.
    const HANDLE lock = load_member(intf->sendLock);
    const bool locked = lock != 0 && pf::wait_any_serving_sends(&lock, 1, pf::INFINITE) == pf::WAIT_OBJECT_0;
    store_member(intf->link, static_cast<std::uint64_t>(lParam));
    if (locked) pf::release_mutex(lock);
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
