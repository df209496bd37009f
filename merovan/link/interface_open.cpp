// Opening and closing an interface, and wrapping one in a proxy.
#include <atomic>
#include <cstdlib>

#include "merovan/interface.h"
#include "merovan/link/interface_internal.h"
#include "merovan/log.h"
#include "merovan/notify.h"
#include "merovan/platform/pipe.h"
#include "merovan/platform/serial.h"
#include "merovan/platform/socket.h"
#include "merovan/platform/sync.h"
#include "merovan/platform/window.h"

namespace merovan::link {
namespace {

namespace pf = merovan::platform;

constexpr DWORD ERROR_BAD_LENGTH_160 = 160;
constexpr DWORD kThreadReadyTimeout = 5000;

DWORD open_transport(tagMVINTF* intf) {
  switch (intf->transport) {
    case MVINTF_SERIAL: return open_serial(intf);
    case MVINTF_REMOTE: return open_remote(intf);
    case MVINTF_UDP: return open_udp(intf);
    case MVINTF_TCP: return open_tcp(intf);
    case MVINTF_PROXY: return open_proxy(intf);
    default: return 0;
  }
}

void release_cells(tagMVINTF* intf) {
  std::free(intf->postCount);
  std::free(intf->processBytes);
  intf->postCount = nullptr;
  intf->processBytes = nullptr;
}

// Waits for a thread's readiness: a failed wait gives MVINTF_THREAD_FAILED, a time-out leaves e.
DWORD await_ready(HANDLE event, DWORD e) {
  return pf::wait_one(event, kThreadReadyTimeout) == pf::WAIT_FAILED ? MVINTF_THREAD_FAILED : e;
}

void close_event(HANDLE& event) {
  if (event != 0) pf::close_handle(event);
  event = 0;
}

// Ends the transport's reads and the reader thread, then releases the transport.
void close_transport(tagMVINTF* intf) {
  switch (intf->transport) {
    case MVINTF_TCP:
      pf::socket_shutdown(intf->link);
      [[fallthrough]];
    case MVINTF_UDP:
      pf::close_handle(intf->link);  // ends the reader's receive
      stop_reader(intf);
      break;
    case MVINTF_PROXY:
      close_event(intf->mirrorPipe);
      stop_reader(intf);  // wakes the reader's wait for the wrapped interface's next frame
      break;
    case MVINTF_SERIAL:
      pf::serial_purge(intf->link);
      pf::close_handle(intf->link);  // a read in progress ends, the line closes after it
      stop_reader(intf);
      close_event(intf->readOverlapped.hEvent);
      close_event(intf->writeOverlapped.hEvent);
      SERVERLOG(u"InterfaceClose on %s has completed and closed all threads", intf->address);
      break;
    default:
      stop_reader(intf);  // a transport that opens nothing has a reader that ends at once
      break;
  }
}

}  // namespace
}  // namespace merovan::link

DWORD InterfaceOpen(HWND owner, tagMVINTF* intf) {
  namespace pf = merovan::platform;
  using namespace merovan::link;
  WriteLog(3, u"InterfaceOpen(%p, %s)", reinterpret_cast<void*>(owner), logged_address(intf));
  if (intf == nullptr || intf->cbSize == 0) return ERROR_BAD_LENGTH_160;
  if (is_open(intf)) return 0;
  // A failed open leaves its lock behind; the new open makes its own.
  if (intf->sendLock != 0) pf::close_handle(intf->sendLock);
  store_member<HWND>(intf->clientWindow, 0);
  store_member(intf->sendLock, pf::create_mutex(true));
  intf->mirrorOff = 0;
  intf->assemblyState = 1;
  intf->rxQueue = tagQUEUE{};
  intf->discardQueue = tagQUEUE{};
  // A line taken over from another process keeps its two cells (see InterfaceClose): frames on
  // their way stay counted, and threads that read the cells never meet a released one.
  if (intf->postCount == nullptr) intf->postCount = static_cast<LONG*>(std::calloc(1, sizeof(LONG)));
  intf->ownerWindow = owner;
  intf->recvWindowReady = pf::create_event(false, false);
  intf->readerReady = pf::create_event(false, false);
  if (intf->processBytes == nullptr) {
    intf->processBytes = static_cast<PROCESSBYTESPROC*>(std::malloc(sizeof(PROCESSBYTESPROC)));
    if (intf->processBytes != nullptr) *intf->processBytes = assemble_frames;
  }

  DWORD e = 0;
  if (intf->postCount == nullptr || intf->processBytes == nullptr || intf->sendLock == 0) {
    e = 8;  // not enough memory
  } else {
    e = open_transport(intf);
  }
  if (e != 0) {
    release_cells(intf);
  } else {
    store_member(intf->chainLock, pf::create_mutex(false));
    // A handover left its chain, whose oldest entry is the owner already (see InterfaceClose).
    if (intf->chain == nullptr) NotifyRedirect(intf, owner);
    set_open(intf, true);
    intf->recvWindowThread = pf::create_thread([intf] { return receive_window_thread(intf); });
    e = intf->recvWindowThread == 0 ? MVINTF_THREAD_FAILED : await_ready(intf->recvWindowReady, e);
    if (intf->transport != MVINTF_REMOTE) {
      intf->readerThread = start_reader(intf);
      e = intf->readerThread == 0 ? MVINTF_THREAD_FAILED : await_ready(intf->readerReady, e);
    }
  }
  close_event(intf->recvWindowReady);
  close_event(intf->readerReady);
  pf::release_mutex(intf->sendLock);
  return e;
}

void InterfaceClose(tagMVINTF* intf) {
  namespace pf = merovan::platform;
  using namespace merovan::link;
  WriteLog(3, u"InterfaceClose(%s)", logged_address(intf));
  if (intf == nullptr || !is_open(intf)) return;
  if (pf::wait_one(load_member(intf->sendLock), pf::INFINITE) != pf::WAIT_OBJECT_0) return;
  if (!is_open(intf)) {
    pf::release_mutex(intf->sendLock);
    return;
  }
  if (intf->transport == MVINTF_REMOTE)
    pf::send_message(intf->link, MVWM_REMOVE_CLIENT, intf->ownerWindow, 0);
  if (intf->recvWindowThread != 0) {
    pf::post_message(load_member(intf->recvWindow), MVWM_RECV_CLOSE, 0, 0);
    pf::wait_one_serving_sends(intf->recvWindowThread, pf::INFINITE);
    pf::close_handle(intf->recvWindowThread);
    intf->recvWindowThread = 0;
  }
  // The reader stops before the chain goes: a thread that waits for the chain's lock while
  // its handle is closed would wait for ever, so nothing of the interface may be waiting then.
  close_transport(intf);
  if (intf->transport != MVINTF_HANDOVER) {
    remove_all_entries(intf);
  } else if (lock_chain(intf)) {
    // A handover keeps the chain for the reopen; taking its lock once makes every change made
    // under it visible to the thread that reopens.
    unlock_chain(intf);
  }
  set_open(intf, false);
  pf::close_handle(std::atomic_ref<HANDLE>(intf->chainLock).exchange(0));
  // The client takes the line over, or follows this interface's own server.
  const HWND client = std::atomic_ref<HWND>(intf->clientWindow).exchange(0);
  if (client != 0) {
    remove_local_client(client);
    if (intf->transport == MVINTF_REMOTE) {
      pf::send_message(client, MVWM_SERVER_CLOSING, 0, static_cast<LPARAM>(intf->link));
    } else {
      pf::send_message(client, MVWM_SERVER_CLOSING, 1, 0);
    }
  }
  if (intf->transport != MVINTF_HANDOVER) release_cells(intf);
  pf::release_mutex(intf->sendLock);
  pf::close_handle(std::atomic_ref<HANDLE>(intf->sendLock).exchange(0));
}

int InterfaceProxyWrap(tagMVINTF* proxy, tagMVINTF* wrapped) {
  if (proxy == nullptr || wrapped == nullptr) return 0;
  proxy->transport = MVINTF_PROXY;
  proxy->link = reinterpret_cast<std::uint64_t>(wrapped);
  merovan::link::set_open(proxy, false);
  return InterfaceOpen(wrapped->ownerWindow, proxy) == 0 ? 1 : 0;
}
