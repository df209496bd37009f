// Opening and closing connections, and wrapping an interface the application opened itself.
//
// Lifetime of a connection's record: CloseMerovanConnection releases it (or, when it runs inside
// a receive of the same connection on the same thread, that receive releases it on its way out)
// only after
//  - the interface is closed (its reader and receive window have ended),
//  - the connection has left the table of open connections and nobody holds it (a receive
//    waiting on another thread, or the dispatch window handling one of its frames), and
//  - the dispatch thread has handled every message posted to it before the close's last
//    request (thread message 0x401 with an event), so no notification queued earlier for a
//    dispatch window can reach the record.
// Notifications queued later than that find the connection gone from the table and only
// release their frames.
#include <cstdlib>
#include <cstring>

#include "merovan/connection.h"
#include "merovan/errors.h"
#include "merovan/interface.h"
#include "merovan/link/connection_internal.h"
#include "merovan/link/interface_internal.h"
#include "merovan/link/wide_text.h"
#include "merovan/log.h"
#include "merovan/message_parser.h"
#include "merovan/platform/sync.h"
#include "merovan/platform/system_errors.h"
#include "merovan/platform/window.h"

namespace merovan::link {
namespace {

namespace pf = merovan::platform;

constexpr DWORD ERROR_INVALID_WINDOW_HANDLE_1400 = 1400;

bool is_digit(WCHAR c) { return c >= u'0' && c <= u'9'; }

bool equals_ignoring_case(std::u16string_view text, std::u16string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    WCHAR c = text[i];
    if (c >= u'a' && c <= u'z') c = static_cast<WCHAR>(c - u'a' + u'A');
    if (c != word[i]) return false;
  }
  return true;
}

// The transport an address stands for: a network address starts with a decimal digit.
DWORD transport_for(const WCHAR* address, const WCHAR* protocol) {
  if (!is_digit(address[0])) return MVINTF_SERIAL;
  return equals_ignoring_case(wide_view(protocol), u"TCP") ? MVINTF_TCP : MVINTF_UDP;
}

void release_list(tagMVINTF* conn) {
  auto* node = static_cast<FRAMENODE*>(conn->msgList);
  while (node != nullptr) {
    FRAMENODE* next = node->next;
    std::free(node->frame);
    std::free(node);
    node = next;
  }
  conn->msgList = nullptr;
}

void close_handle(HANDLE& handle) {
  if (handle != 0) pf::close_handle(handle);
  handle = 0;
}

// Undoes step 5 of the open for a connection that did not come up.
void abandon(tagMVINTF* conn) {
  retire_connection(conn);
  destroy_connection_window(conn, true);
  release_list(conn);
  close_handle(conn->msgListLock);
  close_handle(conn->closing);
}

}  // namespace

HRESULT close_connection(tagMVINTF* conn, bool* release_now) {
  if (conn == nullptr || conn->msgListLock == 0 ||
      pf::wait_one(conn->msgListLock, pf::INFINITE) != pf::WAIT_OBJECT_0)
    return E_ABORT;
  WriteLog(3, u"InternalCloseMerovanConnection(%s)", conn->address);
  destroy_connection_window(conn, false);
  InterfaceClose(conn);
  pf::set_event(conn->closing);
  pf::release_mutex(conn->msgListLock);
  // Receives that wait and frames being appended end now that closing is set; then nothing
  // reaches the record through the table, and no notification queued before now is left.
  // Their holders may still be reading the lock's and the event's handles until then.
  const bool free_now = retire_connection(conn, release_now != nullptr);
  if (release_now != nullptr) *release_now = free_now;
  destroy_connection_window(conn, true);
  release_list(conn);
  close_handle(conn->msgListLock);
  close_handle(conn->closing);
  return S_OK;
}

}  // namespace merovan::link

HRESULT OpenMerovanConnection(const WCHAR* address, const WCHAR* protocol, tagMVINTF** conn) {
  namespace pf = merovan::platform;
  using namespace merovan::link;
  WriteLog(3, u"OpenMerovanConnection(%s, %s)", address, protocol);
  if (address == nullptr || conn == nullptr) {
    SetLastMVWError(nullptr, MVWERR_INVALID_CONNECTION);
    return E_INVALIDARG;
  }
  InitMessageParser();  // the built-in schema is there before the first frame arrives

  tagMVINTF* r = *conn;
  const bool allocated = r == nullptr;
  if (allocated) {
    r = static_cast<tagMVINTF*>(std::calloc(1, sizeof(tagMVINTF)));
    if (r == nullptr) return E_OUTOFMEMORY;
    r->transport = transport_for(address, protocol);
  }
  copy_wide(r->address, kMvIntfAddressUnits, wide_view(address));

  DWORD e = 0;
  if (!start_dispatch_thread(r->address)) {
    e = MVINTF_THREAD_FAILED;
  } else {
    r->closing = pf::create_event(true, false);
    r->msgList = std::calloc(1, sizeof(FRAMENODE));
    r->msgListLock = pf::create_mutex(false);
    r->cbSize = kMvIntfSize;
    if (r->closing == 0 || r->msgList == nullptr || r->msgListLock == 0 || !register_connection(r)) {
      e = pf::ERROR_NOT_ENOUGH_MEMORY;
    } else if (r->transport == MVINTF_SERIAL) {
      create_connection_window(r);
      if (r->connWindow == 0) e = ERROR_INVALID_WINDOW_HANDLE_1400;
    } else {
      r->connWindow = main_dispatch_window();
    }
    if (e == 0) e = InterfaceOpen(r->connWindow, r);
  }
  if (e == 0) {
    *conn = r;
    SetLastMVWError(r, 0);
    return S_OK;
  }
  WriteLog(5, u"Failed to create connection to %s (error code %d)", r->address, e);
  abandon(r);
  if (allocated) {
    close_handle(r->sendLock);  // a failed open leaves its lock to the record's owner
    std::free(r);
  }
  return E_FAIL;
}

HRESULT CloseMerovanConnection(tagMVINTF* conn) {
  bool release_now = true;
  const HRESULT hr = merovan::link::close_connection(conn, &release_now);
  if (hr != S_OK) return hr;
  if (release_now) std::free(conn);  // otherwise the receive this close runs inside releases it
  return S_OK;
}

HRESULT WrapMerovanConnection(tagMVINTF* wrapped, tagMVINTF** conn) {
  if (wrapped == nullptr || conn == nullptr) {
    SetLastMVWError(nullptr, MVWERR_INVALID_CONNECTION);
    return E_INVALIDARG;
  }
  WCHAR address[kMvIntfAddressUnits];
  std::memcpy(address, wrapped->address, sizeof address);
  address[kMvIntfAddressUnits - 1] = 0;
  const WCHAR* protocol = wrapped->transport == MVINTF_TCP   ? u"TCP"
                          : wrapped->transport == MVINTF_UDP ? u"UDP"
                                                             : u"";
  auto* r = static_cast<tagMVINTF*>(std::calloc(1, sizeof(tagMVINTF)));
  if (r == nullptr) return E_OUTOFMEMORY;
  r->transport = MVINTF_PROXY;
  r->link = reinterpret_cast<std::uint64_t>(wrapped);
  const HRESULT hr = OpenMerovanConnection(address, protocol, &r);
  if (hr != S_OK) {
    std::free(r);
    return hr;
  }
  r->wrappedOwner = wrapped->ownerWindow;
  *conn = r;
  return hr;
}

HRESULT UnwrapMerovanConnection(tagMVINTF* conn, void*) {
  using namespace merovan::link;
  InterfaceClose(conn);
  // The record stays with the caller, who may release it: the library lets go of it here.
  if (conn != nullptr) {
    retire_connection(conn);
    destroy_connection_window(conn, true);
  }
  return S_OK;
}
