// The process-wide dispatch thread and its windows of class "MVIntfMonitor": the main dispatch
// window (message-only), which serves every network and proxy connection, and one hidden
// top-level window per serial connection, which other processes find when they borrow the line.
// A frame notification (0x404) to one of them appends the frame to its connection's list.
//
// Lifetime of the record a notification names: the window reaches it only through the table of
// open connections (connection_table.cpp). A notification whose connection has closed releases
// its frame and touches nothing else; one whose window was destroyed before it was handled is
// dropped by the window layer, which releases its frame (release_dropped_frame).
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "merovan/link/connection_internal.h"
#include "merovan/link/interface_internal.h"
#include "merovan/log.h"
#include "merovan/notify.h"
#include "merovan/platform/sync.h"
#include "merovan/platform/window.h"
#include "merovan/sharing.h"

namespace merovan::link {
namespace {

namespace pf = merovan::platform;

constexpr const char* kMonitorClass = "MVIntfMonitor";
constexpr UINT kCreateConnectionWindow = 0x400;   // thread message: wParam event, lParam record
constexpr UINT kDestroyConnectionWindow = 0x401;  // thread message: wParam event or 0, lParam record

struct Dispatcher {
  std::mutex creation;  // serialises the one start of the thread
  bool running = false;
  DWORD threadId = 0;
  HWND mainWindow = 0;
};

Dispatcher& dispatcher() {
  static auto* d = new Dispatcher;  // the thread lives as long as the process
  return *d;
}

// What the thread reports to the opener that started it.
struct Startup {
  HANDLE ready;
  HWND mainWindow = 0;
};

bool closing_is_set(const tagMVINTF* conn) {
  return pf::wait_one(conn->closing, 0) == pf::WAIT_OBJECT_0;
}

// 0x404: appends the frame to its connection's list and hands it on to the entry below this
// window (a process that shares the line).
void take_frame(HWND window, limp_msg* frame, const void* named) {
  ConnectionUse use = use_connection(named);
  if (!use) {  // the connection has closed
    std::free(frame);
    return;
  }
  tagMVINTF* conn = use->conn;
  // Until the list is ours or the connection closes. Messages sent to this thread are served
  // meanwhile: the reader that the closing thread waits for may be sending one (0x40C).
  const HANDLE objects[2] = {conn->msgListLock, conn->closing};
  const DWORD r = pf::wait_any_serving_sends(objects, 2, pf::INFINITE);
  if (r != pf::WAIT_OBJECT_0) {
    std::free(frame);
    return;
  }
  if (closing_is_set(conn)) {  // the close released the lock after it set closing
    pf::release_mutex(conn->msgListLock);
    std::free(frame);
    return;
  }
  auto* node = static_cast<FRAMENODE*>(std::calloc(1, sizeof(FRAMENODE)));
  if (std::atomic_ref<LONG>(*conn->postCount).fetch_sub(1) == 1) pf::set_event(use->countDown);
  if (node == nullptr || conn->cbSize != kMvIntfSize) {
    pf::release_mutex(conn->msgListLock);
    std::free(node);
    std::free(frame);
    return;
  }
  node->frame = frame;
  use->tail->next = node;
  use->tail = node;
  pass_frame_below(conn, reinterpret_cast<void*>(window), frame);
  pf::release_mutex(conn->msgListLock);
  WriteLog(5, u"WndProc: Message placed on end of message list");
}

LRESULT dispatch_window_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == MVWM_FRAME) {
    take_frame(window, reinterpret_cast<limp_msg*>(wParam), reinterpret_cast<const void*>(lParam));
    return 0;
  }
  if (message == MVWM_DISCARDED_BYTES || message == MVWM_SENT_FRAME) {
    std::free(reinterpret_cast<void*>(wParam));  // connections report neither: the block is ours
    return 0;
  }
  if (IsCopyDataMessage(message)) {
    auto* conn = reinterpret_cast<tagMVINTF*>(pf::get_window_user_data(window));
    if (conn == nullptr) return pf::def_window_proc(window, message, wParam, lParam);
    return HandleCopyDataMessage(window, message, wParam, lParam, conn);
  }
  if (message == pf::WM_CREATE) return 0;
  return pf::def_window_proc(window, message, wParam, lParam);
}

void handle_thread_message(const pf::Message& m, HWND main) {
  auto* conn = reinterpret_cast<tagMVINTF*>(m.lParam);
  if (m.message == kCreateConnectionWindow) {
    const HWND w = pf::create_window(kMonitorClass, pf::WindowKind::TopLevel);
    if (w != 0) pf::set_window_user_data(w, reinterpret_cast<LPARAM>(conn));
    std::atomic_ref<HWND>(conn->connWindow).store(w);
    pf::set_event(m.wParam);
  } else if (m.message == kDestroyConnectionWindow) {
    const HWND w = std::atomic_ref<HWND>(conn->connWindow).exchange(0);
    if (w != 0 && w != main) pf::destroy_window(w);
    if (m.wParam != 0) pf::set_event(m.wParam);
  }
}

DWORD dispatch_thread(Startup* startup) {
  HWND main = 0;
  if (pf::register_window_class(kMonitorClass, dispatch_window_proc))
    main = pf::create_window(kMonitorClass, pf::WindowKind::MessageOnly);
  pf::Message m{};
  pf::peek_message(m, false);  // the thread's queue exists before the opener posts to it
  startup->mainWindow = main;
  pf::set_event(startup->ready);  // startup belongs to the opener from here on
  if (main == 0) return 0;
  while (pf::get_message(m)) {
    if (m.window == 0) {
      handle_thread_message(m, main);
    } else {
      pf::dispatch_message(m);
    }
  }
  WriteLog(5, u"Exiting DispatchThread %08x", pf::current_thread_id());
  return static_cast<DWORD>(m.wParam);
}

}  // namespace

bool start_dispatch_thread(const WCHAR* address) {
  Dispatcher& d = dispatcher();
  std::lock_guard lock(d.creation);
  if (d.running) return true;
  WriteLog(5, u"Creating dispatch thread (%s)", address);
  Startup startup{pf::create_event(false, false)};
  if (startup.ready == 0) return false;
  DWORD id = 0;
  const HANDLE thread = pf::create_thread([&startup] { return dispatch_thread(&startup); }, &id);
  if (thread != 0) {
    pf::set_thread_priority(thread, pf::ThreadPriority::BelowNormal);
    pf::wait_one(startup.ready, pf::INFINITE);
    pf::close_handle(thread);  // the thread runs on for the life of the process
  }
  pf::close_handle(startup.ready);
  if (startup.mainWindow == 0) return false;
  d.threadId = id;
  d.mainWindow = startup.mainWindow;
  d.running = true;
  return true;
}

HWND main_dispatch_window() {
  Dispatcher& d = dispatcher();
  std::lock_guard lock(d.creation);
  return d.mainWindow;
}

void create_connection_window(tagMVINTF* conn) {
  DWORD thread_id;
  {
    Dispatcher& d = dispatcher();
    std::lock_guard lock(d.creation);
    thread_id = d.threadId;
  }
  const HANDLE done = pf::create_event(false, false);
  if (done == 0 || !pf::post_thread_message(thread_id, kCreateConnectionWindow, done,
                                            reinterpret_cast<LPARAM>(conn))) {
    conn->connWindow = 0;
  } else {
    pf::wait_one(done, pf::INFINITE);
  }
  if (done != 0) pf::close_handle(done);
}

void destroy_connection_window(tagMVINTF* conn, bool wait) {
  DWORD thread_id;
  {
    Dispatcher& d = dispatcher();
    std::lock_guard lock(d.creation);
    thread_id = d.threadId;
  }
  const HANDLE done = wait ? pf::create_event(false, false) : 0;
  const bool posted = pf::post_thread_message(thread_id, kDestroyConnectionWindow, done,
                                              reinterpret_cast<LPARAM>(conn));
  // The dispatch thread's own windows may be sending to this thread's windows meanwhile.
  if (posted && done != 0 && pf::current_thread_id() != thread_id)
    pf::wait_one_serving_sends(done, pf::INFINITE);
  if (done != 0) pf::close_handle(done);
}

}  // namespace merovan::link
