// The other process of the sharing tests: a program with a connection of its own, driven line
// by line on standard input, that answers each command with one line on standard output.
//
//   open ADDRESS       OpenMerovanConnection(ADDRESS, null): "open HR TRANSPORT LASTERROR"
//   send               SendToMerovan of the version query: "send HR"
//   receive MS         ReceiveFromMerovan: "receive HR CLASS CODE USERDEFINED" or "receive HR"
//   push               a window of its own thread becomes the newest consumer: "push OK"
//   pushed MS          the first frame that window got within MS: "pushed CLASS CODE" or
//                      "pushed none"
//   pop                that window leaves the chain: "pop OK"
//   transport          "transport T"
//   window             the connection's window: "window HEX"
//   ask HEX ADDRESS    an open request for ADDRESS sent straight to that window: "ask ANSWER"
//   close              CloseMerovanConnection: "close HR"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "merovan/connection.h"
#include "merovan/errors.h"
#include "merovan/link/interface_internal.h"
#include "merovan/notify.h"
#include "merovan/platform/window.h"
#include "owner_window.h"

namespace {

const auto kQuery = interfaces_test::make_frame(0, 8, {});

std::string hr_text(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hr));
  return text;
}

}  // namespace

int main() {
  tagMVINTF* conn = nullptr;
  std::unique_ptr<interfaces_test::OwnerWindow> pushed;
  std::unique_ptr<interfaces_test::OwnerWindow> asker;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    std::ostringstream out;
    out << command;
    if (command == "open") {
      std::string address;
      in >> address;
      const std::u16string wide(address.begin(), address.end());
      const HRESULT hr = OpenMerovanConnection(wide.c_str(), nullptr, &conn);
      out << ' ' << hr_text(hr) << ' ' << (conn != nullptr ? conn->transport : 99) << ' '
          << GetLastMVWError();
    } else if (command == "send") {
      out << ' ' << hr_text(SendToMerovan(conn, reinterpret_cast<const limp_msg*>(kQuery.data())));
    } else if (command == "receive") {
      DWORD ms = 0;
      in >> ms;
      limp_msg* frame = nullptr;
      out << ' ' << hr_text(ReceiveFromMerovan(conn, ms, &frame));
      if (frame != nullptr) {
        out << ' ' << int{frame->hdr.msgClass} << ' ' << int{frame->hdr.code} << ' '
            << limp_user_defined(&frame->hdr);
        std::free(frame);
      }
    } else if (command == "push") {
      pushed = std::make_unique<interfaces_test::OwnerWindow>();
      out << (NotifyRedirect(conn, pushed->handle()) != nullptr ? " OK" : " failed");
    } else if (command == "pushed") {
      std::size_t ms = 0;
      in >> ms;
      auto frames = pushed->frames();
      for (std::size_t waited = 0; frames.empty() && waited < ms; waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        frames = pushed->frames();
      }
      if (frames.empty()) {
        out << " none";
      } else {
        out << ' ' << int{frames[0][9]} << ' ' << int{frames[0][8]};
      }
    } else if (command == "pop") {
      EndNotifyRedirect(conn, reinterpret_cast<void*>(pushed->handle()));
      out << " OK";
    } else if (command == "ask") {
      std::string hex, line_address;
      in >> hex >> line_address;
      tagMVINTF request{};
      std::copy(line_address.begin(), line_address.end(), request.address);
      merovan::platform::COPYDATASTRUCT package{MVCD_OPEN_REQUEST, kMvIntfSharedSize, &request};
      if (!asker) asker = std::make_unique<interfaces_test::OwnerWindow>();
      out << ' ' << merovan::platform::send_message(std::stoull(hex, nullptr, 16),
                                                    merovan::platform::WM_COPYDATA, asker->handle(),
                                                    reinterpret_cast<LPARAM>(&package));
    } else if (command == "window") {
      char text[24];
      std::snprintf(text, sizeof text, " %llX",
                    static_cast<unsigned long long>(merovan::link::load_member(conn->connWindow)));
      out << text;
    } else if (command == "transport") {
      out << ' ' << merovan::link::load_member(conn->transport);  // a takeover changes it
    } else if (command == "close") {
      out << ' ' << hr_text(CloseMerovanConnection(conn));
      conn = nullptr;
    } else {
      out << " unknown";
    }
    std::cout << out.str() << std::endl;
  }
  pushed.reset();
  asker.reset();
  return 0;
}
