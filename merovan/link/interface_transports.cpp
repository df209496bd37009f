// Opening each transport of an interface (InterfaceOpen's step 3). Each returns the error e:
// 0 for success, else a system or socket error number.
#include <cstring>

#include "merovan/errors.h"
#include "merovan/link/interface_internal.h"
#include "merovan/link/wide_format.h"
#include "merovan/link/wide_text.h"
#include "merovan/log.h"
#include "merovan/notify.h"
#include "merovan/platform/pipe.h"
#include "merovan/platform/serial.h"
#include "merovan/platform/socket.h"
#include "merovan/platform/sync.h"
#include "merovan/platform/system_errors.h"
#include "merovan/platform/window.h"
#include "merovan/settings.h"

namespace merovan::link {
namespace {

namespace pf = merovan::platform;

constexpr DWORD ERROR_NOT_FOUND_1168 = 1168;
constexpr DWORD ERROR_INVALID_ADDRESS_487 = 487;
constexpr std::size_t kMaxServingWindows = 64;

// Asks the window to lend its line: a copy-data open request with the record's shared prefix.
bool request_line(tagMVINTF* intf, HWND window) {
  pf::COPYDATASTRUCT package{MVCD_OPEN_REQUEST, static_cast<DWORD>(kMvIntfSharedSize), intf};
  return pf::send_message(window, pf::WM_COPYDATA, intf->ownerWindow,
                          reinterpret_cast<LPARAM>(&package)) == 1;
}

// Tries the windows in order; the first that accepts becomes the link of a remote interface.
bool borrow_from(tagMVINTF* intf, const std::vector<HWND>& windows) {
  for (HWND w : windows) {
    if (w == intf->ownerWindow) continue;
    if (request_line(intf, w)) {
      intf->transport = MVINTF_REMOTE;
      intf->link = w;
      return true;
    }
  }
  return false;
}

void forget_line(tagMVINTF* intf) {
  intf->lineSettings.length = 0;
  intf->link = 0;
}

// Step 8 and 9 of the serial open: the saved settings or the defaults, then what is forced.
void choose_line_settings(tagMVINTF* intf) {
  auto& s = intf->lineSettings;
  if (FAILED(LoadInterfaceSettings(intf))) {
    s.baudRate = 38400;
    s.byteSize = 8;
    s.parity = pf::kNoParity;
    s.fOutxCtsFlow = 1;
    s.fRtsControl = pf::kRtsControlHandshake;
  }
  s.fOutX = 0;
  s.fInX = 0;
  s.fParity = 1;
  s.fBinary = 1;
  s.stopBits = pf::kOneStopBit;
  s.fOutxDsrFlow = 0;
  s.fDtrControl = pf::kDtrControlEnable;
}

}  // namespace

std::string address_utf8(const tagMVINTF* intf) { return utf16_to_utf8(wide_view(intf->address)); }

std::string serial_device_path(const std::string& name) {
  return !name.empty() && name[0] == '/' ? name : "/dev/" + name;
}

std::string mirror_pipe_name(const tagMVINTF* intf) {
  return utf16_to_utf8(format_wide_string(u"MerovanWin-%p", static_cast<const void*>(intf)));
}

DWORD open_serial(tagMVINTF* intf) {
  WriteLog(5, u"Address: %s", intf->address);
  DWORD e = 0;
  const HANDLE line = pf::serial_open(serial_device_path(address_utf8(intf)), e);
  WriteLog(5, u"CreateFile result: %p", reinterpret_cast<void*>(line));
  if (line == 0) {
    // The line may be held by another process that lends it.
    forget_line(intf);
    std::vector<HWND> windows = pf::find_windows("MVMonitor");
    std::vector<HWND> more = pf::find_windows("MVIntfMonitor");
    windows.insert(windows.end(), more.begin(), more.end());
    if (windows.size() > kMaxServingWindows) windows.resize(kMaxServingWindows);
    if (borrow_from(intf, windows)) return 0;
    SetLastMVWError(nullptr, MVWERR_MEROVAN_NOT_FOUND);
    return e;
  }
  auto fail = [line](DWORD error) {
    pf::close_handle(line);
    return error;
  };
  if (pf::serial_purge(line) != 0) return fail(pf::ERROR_IO_DEVICE);
  if (DWORD r = pf::serial_set_write_timeouts(line, 4, 3000); r != 0) return fail(r);
  if (pf::serial_get_settings(line, intf->lineSettings) != 0) return fail(pf::ERROR_IO_DEVICE);
  choose_line_settings(intf);
  if (DWORD r = pf::serial_apply_settings(line, intf->lineSettings); r != 0) return fail(r);
  std::memset(&intf->writeOverlapped, 0, sizeof intf->writeOverlapped);
  std::memset(&intf->readOverlapped, 0, sizeof intf->readOverlapped);
  intf->writeOverlapped.hEvent = pf::create_event(true, false);
  intf->readOverlapped.hEvent = pf::create_event(true, false);
  SetLastMVWError(nullptr, 0);
  SetLastMVWError(intf, 0);
  intf->link = line;
  return 0;
}

DWORD open_remote(tagMVINTF* intf) {
  forget_line(intf);
  std::vector<HWND> windows = pf::find_windows("MVMonitor");
  // Only the windows that follow the owner in the list, when the owner is one of them.
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (windows[i] == intf->ownerWindow) {
      windows.erase(windows.begin(), windows.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      break;
    }
  }
  return borrow_from(intf, windows) ? 0 : ERROR_NOT_FOUND_1168;
}

DWORD open_udp(tagMVINTF* intf) {
  DWORD e = 0;
  const HANDLE socket = pf::udp_open(e);
  if (socket != 0) intf->link = socket;
  return socket != 0 ? 0 : e;
}

DWORD open_tcp(tagMVINTF* intf) {
  // A port written after the address is not used: the port comes from `port`.
  std::string text = address_utf8(intf);
  text = text.substr(0, text.find(':'));
  std::uint32_t address = 0;
  if (!pf::parse_ipv4(text, address)) {
    SetLastMVWError(nullptr, MVWERR_INVALID_ADDRESS);
    return ERROR_INVALID_ADDRESS_487;
  }
  DWORD e = 0;
  const HANDLE socket = pf::tcp_connect(address, mvintf_tcp_port(intf), e);
  if (socket == 0) {
    SetLastMVWError(nullptr, MVWERR_NO_RESPONSE);
    return e;
  }
  intf->link = socket;
  return 0;
}

DWORD open_proxy(tagMVINTF* intf) {
  // The mirror is best effort: a proxy without one still works, as the mirror's writes are
  // never checked.
  intf->mirrorPipe = pf::pipe_create(mirror_pipe_name(intf));
  return 0;
}

}  // namespace merovan::link
