// Second process of the window tests.
//
//   window_peer serve <class>          owns a hidden top-level window of the class, prints its
//                                      handle (hex) on a line and serves it until told to end
//   window_peer intrude <socket> <hwnd>  becomes the user nobody, connects to the socket and
//                                      asks for a message to the window; exit status 0 when
//                                      the connection is closed unanswered, 1 when answered,
//                                      2 when it cannot connect or change user, 3 when no
//                                      word comes back within 5 s
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "merovan/platform/window.h"
#include "merovan/platform/window_wire.h"
#include "window_peer_messages.h"

namespace mp = merovan::platform;
namespace peer = merovan_test::peer;

namespace {

LRESULT peer_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case mp::WM_COPYDATA: {
      const auto* copy = reinterpret_cast<const mp::COPYDATASTRUCT*>(lParam);
      return peer::copy_data_answer(copy->dwData, copy->lpData, copy->cbData);
    }
    case peer::kAskBack:  // ask the window in wParam, add one
      return mp::send_message(static_cast<HWND>(wParam), peer::kAnswer, 5, 0) + 1;
    case peer::kPostBack:
      mp::post_message(static_cast<HWND>(lParam), peer::kPostedReply, wParam + 1, 0);
      return 0;
    case peer::kEnd:
      mp::destroy_window(window);
      mp::post_quit_message(0);
      return 1;
    default:
      return mp::def_window_proc(window, message, wParam, lParam);
  }
}

int serve(const char* class_name) {
  if (!mp::register_window_class(class_name, peer_proc)) return 3;
  HWND w = mp::create_window(class_name, mp::WindowKind::TopLevel);
  if (w == 0) return 4;
  std::printf("%llx\n", static_cast<unsigned long long>(w));
  std::fflush(stdout);
  mp::Message m;
  while (mp::get_message(m)) mp::dispatch_message(m);
  return 0;
}

int intrude(const char* path, const char* window) {
  constexpr uid_t kNobody = 65534;
  if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 2;
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 2;
  namespace wire = merovan::platform::detail::wire;
  wire::Request r{};
  r.magic = wire::kMagic;
  r.op = wire::kSend;
  r.window = std::strtoull(window, nullptr, 16);
  r.message = peer::kAnswer;
  if (::send(fd, &r, sizeof r, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof r)) return 0;
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  wire::SendReply reply;
  ssize_t n = ::recv(fd, &reply, sizeof reply, MSG_WAITALL);
  if (n == static_cast<ssize_t>(sizeof reply)) return 1;
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 3 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "serve") == 0) return serve(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "intrude") == 0) return intrude(argv[2], argv[3]);
  return 64;
}
