// Sending on an interface: raw bytes, frames, and frames whose write is waited for. Every send
// holds the interface's recursive sendLock; a proxy takes its own lock, then the wrapped
// interface's.
#include <atomic>

#include "merovan/errors.h"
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

// Fails when sendLock is zero, as InterfaceClose leaves it, or when the wait fails. On true the
// caller holds the lock and must release it.
bool lock_sends(const tagMVINTF* intf) {
  const HANDLE lock = load_member(intf->sendLock);
  return lock != 0 && pf::wait_one(lock, pf::INFINITE) == pf::WAIT_OBJECT_0;
}

// Sends a copy-data package with the bytes to a window of another process (or this one).
LRESULT send_package(HWND window, std::uint64_t kind, const void* data, DWORD n, WPARAM wParam) {
  // The receiving handler copies the bytes before use, so a pointer to the caller's buffer is
  // enough for the duration of the send.
  pf::COPYDATASTRUCT package{kind, n, const_cast<void*>(data)};
  return pf::send_message(window, pf::WM_COPYDATA, wParam, reinterpret_cast<LPARAM>(&package));
}

// Tells the process that shares this interface about a frame this interface sent.
// (The serving window's thread registers the client while sends run on other threads.)
void tell_client(const tagMVINTF* intf, const limp_msg* frame) {
  const HWND client = load_member(intf->clientWindow);
  // wParam 1 marks a frame this side sent, so the receiving handler passes the copy to its owner
  // window instead of delivering it as received.
  if (client != 0) send_package(client, MVCD_FRAME, frame, static_cast<DWORD>(limp_len(frame)), 1);
}

int udp_send(const tagMVINTF* intf, const BYTE* data, DWORD n) {
  std::uint32_t address = 0;
  // An address that does not parse as IPv4 gives -1 and nothing is sent.
  if (!pf::parse_ipv4(address_utf8(intf), address)) return -1;
  // `port` as for TCP: zero-filled records send to the device port 2729.
  return pf::socket_send_to(intf->link, data, n, address, mvintf_tcp_port(intf));
}

}  // namespace

void log_send_entry(const char16_t* name, const tagMVINTF* intf, const limp_msg* frame) {
  if (frame == nullptr) {
    WriteLog(3, u"%s(%s, null)", name, logged_address(intf));
  } else {
    WriteLog(3, u"%s(%s, {%02x %02x})", name, logged_address(intf), frame->hdr.msgClass,
             frame->hdr.code);
  }
}

}  // namespace merovan::link

int InterfaceSendRaw(tagMVINTF* intf, const BYTE* data, DWORD n) {
  namespace pf = merovan::platform;
  using namespace merovan::link;
  WriteLog(3, u"InterfaceSendRaw(%s, %u)", logged_address(intf), n);
  // A null or closed interface returns -1 without locking. Every other path releases the lock at
  // the end.
  if (intf == nullptr || !lock_sends(intf)) return -1;
  int r = -1;
  switch (intf->transport) {
    case MVINTF_SERIAL:
      // Success reports n once the write has started, not when the bytes have left the line.
      r = pf::serial_write_async(intf->link, data, n) ? static_cast<int>(n) : -1;
      break;
    case MVINTF_REMOTE:
      // The result is the serving window's reply, which is InterfaceSend's result there, -1 when
      // it cannot copy the frame, or 0 for a refused package.
      r = static_cast<int>(send_package(intf->link, MVCD_SEND, data, n, intf->ownerWindow));
      break;
    case MVINTF_UDP:
      r = udp_send(intf, data, n);
      break;
    case MVINTF_TCP:
      r = pf::socket_send(intf->link, data, n);
      break;
    case MVINTF_PROXY:
      // The mirror copy is written first and its result ignored. The recursive call then takes the
      // wrapped interface's lock while this one is still held.
      if (intf->mirrorOff == 0) pf::pipe_write(intf->mirrorPipe, data, n, false);
      r = InterfaceSendRaw(reinterpret_cast<tagMVINTF*>(intf->link), data, n);
      break;
    default:
      break;
  }
  pf::release_mutex(intf->sendLock);
  return r;
}

int InterfaceSend(tagMVINTF* intf, const limp_msg* frame) {
  using namespace merovan::link;
  log_send_entry(u"InterfaceSend", intf, frame);
  if (intf == nullptr || frame == nullptr) return -1;
  // The 16-bit counter rises before the send, so failed sends are counted too.
  std::atomic_ref<WORD>(intf->sendCounter).fetch_add(1);
  const int r = InterfaceSendRaw(intf, reinterpret_cast<const BYTE*>(frame),
                                 static_cast<DWORD>(limp_len(frame)));
  // The client hears of the frame after the lock is released, whatever r is.
  tell_client(intf, frame);
  return r;
}

int InterfaceSendBlocking(tagMVINTF* intf, const limp_msg* frame) {
  namespace pf = merovan::platform;
  using namespace merovan::link;
  log_send_entry(u"InterfaceSendBlocking", intf, frame);
  if (intf == nullptr) {
    SetLastMVWError(nullptr, MVWERR_INVALID_CONNECTION);
    return -1;
  }
  // Clearing the slot first means the check below sees only this call's errors.
  SetLastMVWError(intf, 0);
  if (!lock_sends(intf)) {
    SetLastMVWError(intf, MVWERR_CONNECT_TIMEOUT);
    return -1;
  }
  if (!is_open(intf) || frame == nullptr) SetLastMVWError(intf, MVWERR_CONNECT_TIMEOUT);
  if (GetLastMVWError(intf) != 0) {
    pf::release_mutex(intf->sendLock);
    return -1;
  }
  const auto size = static_cast<DWORD>(limp_len(frame));
  int r = -1;
  switch (intf->transport) {
    case MVINTF_SERIAL:
      // The client is told only of a successful write, but the counter always rises.
      r = pf::serial_write(intf->link, frame, size);
      if (r >= 0) tell_client(intf, frame);
      std::atomic_ref<WORD>(intf->sendCounter).fetch_add(1);
      break;
    case MVINTF_REMOTE:
      r = static_cast<int>(send_package(intf->link, MVCD_SEND_BLOCKING, frame, size, intf->ownerWindow));
      std::atomic_ref<WORD>(intf->sendCounter).fetch_add(1);
      break;
    case MVINTF_UDP:
      // InterfaceSend takes the recursive lock again on this thread. The pause is size/1024 ms:
      // 2048 bytes wait 2 ms, and anything under 1024 bytes waits 0.
      r = InterfaceSend(intf, frame);
      pf::sleep_ms(size / 1024);
      break;
    case MVINTF_PROXY:
      if (intf->mirrorOff == 0) pf::pipe_write(intf->mirrorPipe, frame, size, true);
      r = InterfaceSendBlocking(reinterpret_cast<tagMVINTF*>(intf->link), frame);
      break;
    default:
      // Here InterfaceSend does the counting and tells the client.
      r = InterfaceSend(intf, frame);
      break;
  }
  pf::release_mutex(intf->sendLock);
  return r;
}
