// The receive-window thread of an interface and the blocking receive it serves.
//
// The thread owns a message-only window. A blocking receive registers its request with the
// window (0x432), pushes the window onto the notification chain and sleeps on the request's
// event; the next frame reaches the window as a 0x404 notification and completes the request.
// Everything about the request happens on the window's thread, so after 0x433 (forget the
// request) the caller reads the request's frame without a race.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "merovan/interface.h"
#include "merovan/link/interface_internal.h"
#include "merovan/log.h"
#include "merovan/notify.h"
#include "merovan/platform/sync.h"
#include "merovan/platform/window.h"

namespace merovan::link {
namespace {

namespace pf = merovan::platform;

constexpr const char* kReceiveWindowClass = "MVIntfRecvBlocking";

struct RECVREQUEST {
  HANDLE event;
  limp_msg* frame;
};

// What the window's user-data slot holds: its interface and the pending request.
struct ReceiveWindowState {
  tagMVINTF* intf;
  RECVREQUEST* request;
  bool closed = false;  // the interface is closing: no request is taken any more
};

ReceiveWindowState* state_of(HWND window) {
  return reinterpret_cast<ReceiveWindowState*>(pf::get_window_user_data(window));
}

// A frame for the window: it completes the pending request, or, when there is none or it has
// its frame already, it goes on to the entry below this window (released if none takes it).
void take_frame(HWND window, ReceiveWindowState* state, limp_msg* frame, tagMVINTF* via) {
  RECVREQUEST* request = state->request;
  if (request != nullptr && request->frame == nullptr) {
    request->frame = frame;
    pf::set_event(request->event);
    return;
  }
  if (deliver_frame(via != nullptr ? via : state->intf, reinterpret_cast<void*>(window), frame) !=
      Delivery::Handed)
    std::free(frame);
}

// The interface closes: the pending request ends without a frame, the window leaves the chain
// so that nothing more is posted to it, and frames already queued go to the newest consumer.
void close_window(HWND window, ReceiveWindowState* state) {
  // peek_message below serves messages sent to the window; a request registered then would
  // never be completed, so from here on requests are refused.
  state->closed = true;
  if (state->request != nullptr && state->request->frame == nullptr)
    pf::set_event(state->request->event);
  state->request = nullptr;
  if (is_open(state->intf)) EndNotifyRedirect(state->intf, reinterpret_cast<void*>(window));
  pf::Message m{};
  while (pf::peek_message(m, true)) {
    if (m.message == MVWM_FRAME && m.window == window)
      deliver_owned_frame(state->intf, reinterpret_cast<limp_msg*>(m.wParam));
  }
  pf::destroy_window(window);
  pf::post_quit_message(0);
}

// copy: the record's shared part as the serving window took it (open_reply_copy); released here.
void send_open_reply(void* copy, HWND requester) {
  const HWND owner = static_cast<const tagMVINTF*>(copy)->ownerWindow;
  pf::COPYDATASTRUCT package{MVCD_OPEN_REPLY, static_cast<DWORD>(kMvIntfSharedSize), copy};
  pf::send_message(requester, pf::WM_COPYDATA, owner, reinterpret_cast<LPARAM>(&package));
  std::free(copy);
}

LRESULT receive_window_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  ReceiveWindowState* state = state_of(window);
  if (state == nullptr) return message == pf::WM_CREATE ? 0 : pf::def_window_proc(window, message, wParam, lParam);
  switch (message) {
    case MVWM_FRAME:
      take_frame(window, state, reinterpret_cast<limp_msg*>(wParam),
                 reinterpret_cast<tagMVINTF*>(lParam));
      return 0;
    case MVWM_RECV_BEGIN:
      if (state->closed) return 0;
      state->request = reinterpret_cast<RECVREQUEST*>(wParam);
      return 1;  // tells the caller that the window took the request
    case MVWM_RECV_END:
      state->request = nullptr;
      return 1;
    case MVWM_RECV_CLOSE:
      close_window(window, state);
      return 0;
    case MVWM_RECV_PENDING:
      return reinterpret_cast<LRESULT>(state->request);
    case MVWM_RECV_OPEN_REPLY:
      send_open_reply(reinterpret_cast<void*>(wParam), static_cast<HWND>(lParam));
      return 0;
    case pf::WM_DESTROY:
    case pf::WM_NCDESTROY:
      return 0;
    default:
      return pf::def_window_proc(window, message, wParam, lParam);
  }
}

}  // namespace

DWORD receive_window_thread(tagMVINTF* intf) {
  static std::once_flag registered;
  std::call_once(registered, [] { pf::register_window_class(kReceiveWindowClass, receive_window_proc); });
  ReceiveWindowState state{intf, nullptr, false};
  HWND window = pf::create_window(kReceiveWindowClass, pf::WindowKind::MessageOnly);
  if (window != 0) pf::set_window_user_data(window, reinterpret_cast<LPARAM>(&state));
  store_member(intf->recvWindow, window);
  pf::set_event(intf->recvWindowReady);
  if (window == 0) return 0;
  pf::Message m{};
  while (pf::get_message(m)) pf::dispatch_message(m);
  return static_cast<DWORD>(m.wParam);
}

limp_msg* receive_blocking(tagMVINTF* intf, DWORD timeout, HANDLE cancel) {
  if (intf == nullptr) return nullptr;
  RECVREQUEST request{pf::create_event(false, false), nullptr};
  if (request.event == 0) return nullptr;
  const HWND window = load_member(intf->recvWindow);
  limp_msg* result = nullptr;
  if (window != 0 &&
      pf::send_message(window, MVWM_RECV_BEGIN, reinterpret_cast<WPARAM>(&request), 0) == 1) {
    if (NotifyRedirect(intf, window) != nullptr) {
      const HANDLE objects[2] = {request.event, cancel};
      pf::wait_any(objects, cancel != 0 ? 2 : 1, timeout);
      EndNotifyRedirect(intf, reinterpret_cast<void*>(window));
    }
    // After this the window no longer touches the request: a frame that came in the meantime
    // is returned rather than lost, even when the wait had already timed out.
    pf::send_message(window, MVWM_RECV_END, 0, 0);
    result = request.frame;
  }
  pf::close_handle(request.event);
  return result;
}

}  // namespace merovan::link

limp_msg* InterfaceReceiveBlocking(tagMVINTF* intf, DWORD timeout) {
  WriteLog(3, u"InterfaceReceiveBlocking(%s, %d)", merovan::link::logged_address(intf), timeout);
  return merovan::link::receive_blocking(intf, timeout, 0);
}
