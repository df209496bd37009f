// Sending on a connection and taking its received frames.
//
// A receive pushes an event entry onto the connection's notification chain, so that frames
// delivered from then on come to it directly; frames delivered before are in the list or still
// on their way to it as posted notifications, which postCount counts. The receive waits until
// none is on its way before it looks at the list, so it never misses one that is older than
// those it would get through its own entry.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "merovan/connection.h"
#include "merovan/errors.h"
#include "merovan/interface.h"
#include "merovan/link/connection_internal.h"
#include "merovan/link/interface_internal.h"
#include "merovan/log.h"
#include "merovan/notify.h"
#include "merovan/platform/sync.h"
#include "merovan/platform/window.h"

namespace merovan::link {
namespace {

namespace pf = merovan::platform;

constexpr DWORD kPostCountPoll = 100;  // longest pause between looks at postCount

LONG post_count(const tagMVINTF* conn) {
  return conn->postCount != nullptr ? std::atomic_ref<LONG>(*conn->postCount).load() : 0;
}

// Waits until no frame is on its way to the list: E_ABORT when the connection closes first.
HRESULT wait_for_frames_in_flight(tagMVINTF* conn, ConnectionState& state) {
  for (;;) {
    pf::reset_event(state.countDown);
    const LONG count = post_count(conn);
    if (count <= 0) return S_OK;
    WriteLog(5, u"Hanging on post count %d", count);
    // The dispatch window sets countDown when the count drops to 0, so this rarely waits long.
    const HANDLE objects[2] = {conn->closing, state.countDown};
    if (pf::wait_any(objects, 2, kPostCountPoll) == pf::WAIT_OBJECT_0) return E_ABORT;
  }
}

// Takes the oldest frame of the list (null when it is empty); E_ABORT when the list's lock
// cannot be had.
HRESULT take_oldest(tagMVINTF* conn, ConnectionState& state, limp_msg*& frame) {
  frame = nullptr;
  if (pf::wait_one(conn->msgListLock, pf::INFINITE) != pf::WAIT_OBJECT_0) return E_ABORT;
  auto* sentinel = static_cast<FRAMENODE*>(conn->msgList);
  FRAMENODE* node = sentinel->next;
  if (node != nullptr) {
    sentinel->next = node->next;
    if (state.tail == node) state.tail = sentinel;
  }
  pf::release_mutex(conn->msgListLock);
  if (node != nullptr) {
    frame = node->frame;
    std::free(node);
  }
  return S_OK;
}

// Serves the calling thread's posted messages. A quit message is put back and ends the serving
// for the rest of the receive (served is then false), as the thread's own loop must see it.
void serve_messages(bool& served) {
  pf::Message m{};
  while (pf::peek_message(m, true)) {
    if (m.message == pf::WM_QUIT) {
      pf::post_quit_message(static_cast<int>(m.wParam));
      served = false;
      return;
    }
    pf::dispatch_message(m);
  }
}

// Waits up to timeout ms for the entry's event or for closing while the caller's window
// messages are served. True when the event fired.
bool wait_for_entry(tagMVINTF* conn, HANDLE event, DWORD timeout) {
  const HANDLE objects[2] = {event, conn->closing};
  const std::uint32_t start = pf::tick_count();
  bool serving = true;
  for (;;) {
    DWORD left = pf::INFINITE;
    if (timeout != pf::INFINITE) {
      const std::uint32_t elapsed = pf::tick_count() - start;
      left = elapsed >= timeout ? 0 : timeout - elapsed;
    }
    const DWORD r = serving ? pf::wait_objects_or_input(objects, 2, left)
                            : pf::wait_any(objects, 2, left);
    if (r == pf::WAIT_OBJECT_0) return true;
    if (r != pf::WAIT_OBJECT_0 + 2) return false;  // closing, time-out or a failed wait
    serve_messages(serving);
  }
}

}  // namespace
}  // namespace merovan::link

HRESULT SendToMerovan(tagMVINTF* conn, const limp_msg* frame) {
  using namespace merovan::link;
  if (conn == nullptr || frame == nullptr) {
    log_send_entry(u"SendToMerovan", conn, frame);
    SetLastMVWError(nullptr, MVWERR_INVALID_CONNECTION);
    return E_INVALIDARG;
  }
  WriteLog(3, u"SendToMerovan(%s, {%02x %02x})", conn->address, frame->hdr.msgClass,
           frame->hdr.code);
  // A close on another thread waits until this send is done with the record.
  const ConnectionUse use = use_connection(conn);
  const std::size_t size = limp_len(frame);
  auto* copy = static_cast<limp_msg*>(std::malloc(size));
  if (copy == nullptr) {
    SetLastMVWError(conn, MVWERR_SEND_FAILED);
    return E_FAIL;
  }
  std::memcpy(copy, frame, size);
  // The header checksum does not cover User_Defined, so it stays as it is.
  limp_set_user_defined(&copy->hdr, load_member(conn->sendCounter));
  const int n = InterfaceSendBlocking(conn, copy);
  std::free(copy);
  if (n >= 0 && static_cast<std::size_t>(n) == size) return S_OK;
  SetLastMVWError(conn, MVWERR_SEND_FAILED);
  return E_FAIL;
}

HRESULT ReceiveFromMerovan(tagMVINTF* conn, DWORD timeout, limp_msg** frame) {
  namespace pf = merovan::platform;
  using namespace merovan::link;
  WriteLog(3, u"ReceiveFromMerovan(%s, %d)", logged_address(conn), timeout);
  if (conn == nullptr || frame == nullptr) {
    SetLastMVWError(nullptr, MVWERR_INVALID_CONNECTION);
    return E_INVALIDARG;
  }
  *frame = nullptr;
  ConnectionUse use = use_connection(conn);
  if (!is_open(conn) || !use) {
    SetLastMVWError(conn, MVWERR_NOT_OPEN);
    return E_FAIL;
  }
  WriteLog(5, u"Redirecting notify");
  void* cookie = NotifyRedirect(conn, 0);
  if (cookie == nullptr) return E_ABORT;
  const auto event = reinterpret_cast<HANDLE>(cookie);

  limp_msg* result = nullptr;
  HRESULT hr = wait_for_frames_in_flight(conn, *use);
  if (hr == S_OK) hr = take_oldest(conn, *use, result);
  if (hr != S_OK) {
    std::free(EndNotifyRedirect(conn, cookie));
    return hr;
  }
  if (result != nullptr) {
    // A frame that came to the entry meanwhile is newer than the list's: it goes back to the
    // top of the chain, and so behind the frames already listed.
    if (limp_msg* newer = EndNotifyRedirect(conn, cookie)) deliver_owned_frame(conn, newer);
  } else {
    const bool fired = wait_for_entry(conn, event, timeout);
    // A frame that came just as the wait ended is returned rather than lost.
    result = EndNotifyRedirect(conn, cookie);
    if (!fired && (!is_open(conn) || pf::wait_one(conn->closing, 0) == pf::WAIT_OBJECT_0)) {
      std::free(result);  // the connection closed during the receive
      return E_ABORT;
    }
    // A process that shares the connection sees the frame too.
    if (result != nullptr)
      pass_frame_below(conn, reinterpret_cast<void*>(std::atomic_ref<HWND>(conn->connWindow).load()),
                       result);
  }
  SetLastMVWError(conn, 0);
  *frame = result;
  return result != nullptr ? S_OK : S_FALSE;
}
