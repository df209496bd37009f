// Each process that owns a top-level window listens on "<pid>.sock" in the user's private
// runtime directory. A request is one connection: the header, its payload, and (for sends and
// enumerations) the answer. Both ends check with SO_PEERCRED that the other is the same user.
#include "merovan/platform/window_remote.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "merovan/platform/runtime_directory.h"
#include "merovan/platform/window.h"
#include "merovan/platform/window_wire.h"

namespace merovan::platform::detail {
namespace {

const pid_t kPid = ::getpid();

// A socket descriptor closed on scope exit.
class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

bool write_all(int fd, const void* data, std::size_t size) {
  auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Blocking read of exactly size bytes (the descriptor's receive time-out bounds each wait).
bool read_all(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Read of exactly size bytes that handles messages sent to the calling thread while it waits.
bool read_all_serving(int fd, void* data, std::size_t size, int timeout_ms) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::recv(fd, p, size, MSG_DONTWAIT);
    if (n > 0) {
      p += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (!wait_readable_serving_sends(fd, timeout_ms)) return false;
  }
  return true;
}

bool peer_is(int fd, uid_t uid, pid_t pid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == uid && (pid == 0 || cred.pid == pid);
}

bool fill_address(sockaddr_un& address, const std::string& path) {
  if (path.size() >= sizeof address.sun_path) return false;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

std::string socket_path(pid_t pid) {
  return window_socket_directory() + "/" + std::to_string(pid) + wire::kSocketSuffix;
}

// Connects to the listener of process pid and makes sure it is that process of our user.
// The connect never waits: a process whose backlog is full (stopped, or flooded) counts as
// unreachable. The descriptor is left non-blocking only when nonblocking is true.
// -1 on failure, with errno from the connect when that was the step that failed.
int connect_to(pid_t pid, bool nonblocking) {
  if (window_socket_directory().empty()) return -1;
  sockaddr_un address;
  if (!fill_address(address, socket_path(pid))) return -1;
  Socket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (s.get() < 0) return -1;
  int rc;
  do {
    rc = ::connect(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return -1;
  if (!peer_is(s.get(), ::geteuid(), pid)) {
    errno = EPERM;
    return -1;
  }
  if (!nonblocking && ::fcntl(s.get(), F_SETFL, ::fcntl(s.get(), F_GETFL) & ~O_NONBLOCK) != 0)
    return -1;
  return s.release();
}

wire::Request make_request(wire::Op op, HWND window, UINT message, WPARAM wParam,
                           LPARAM lParam) {
  wire::Request r{};
  r.magic = wire::kMagic;
  r.op = op;
  r.window = window;
  r.message = message;
  r.wparam = wParam;
  r.lparam = lParam;
  return r;
}

// ---- server side ----

void serve_connection(int raw_fd) {
  Socket s(raw_fd);
  timeval limit{10, 0};  // a peer that stops half-way through its request is dropped
  ::setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  wire::Request r;
  if (!read_all(s.get(), &r, sizeof r) || r.magic != wire::kMagic ||
      r.payload_size > wire::kMaxPayload)
    return;
  std::vector<unsigned char> payload(r.payload_size);
  if (!read_all(s.get(), payload.data(), payload.size())) return;

  // Only windows of this process are served here; anything else would be relayed onwards.
  const bool ours = is_window_of_this_process(r.window);
  switch (r.op) {
    case wire::kSend: {
      LPARAM lParam = r.lparam;
      COPYDATASTRUCT copy{r.copy_kind, r.payload_size,
                          payload.empty() ? nullptr : payload.data()};
      // WM_COPYDATA always points at our own copy: a pointer from another process means nothing.
      if (r.has_copy_data || r.message == WM_COPYDATA) lParam = reinterpret_cast<LPARAM>(&copy);
      wire::SendReply reply{ours ? send_message(r.window, r.message, r.wparam, lParam) : 0};
      write_all(s.get(), &reply, sizeof reply);
      break;
    }
    case wire::kPost:
      if (ours && !r.has_copy_data) post_message(r.window, r.message, r.wparam, r.lparam);
      break;
    case wire::kEnumerate: {
      if (payload.size() > wire::kMaxClassName) return;
      auto found = local_top_level_windows(std::string(payload.begin(), payload.end()));
      std::vector<wire::EnumerateEntry> entries;
      for (auto& f : found) entries.push_back({f.window, f.created});
      auto count = static_cast<std::uint32_t>(entries.size());
      if (write_all(s.get(), &count, sizeof count))
        write_all(s.get(), entries.data(), entries.size() * sizeof(wire::EnumerateEntry));
      break;
    }
    default:
      break;
  }
}

void accept_loop(int listen_fd) {
  const uid_t uid = ::geteuid();
  for (;;) {
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors or memory: wait a little instead of spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    if (!peer_is(fd, uid, 0)) {  // another user: refused without a word
      ::close(fd);
      continue;
    }
    try {
      std::thread(serve_connection, fd).detach();
    } catch (const std::system_error&) {
      ::close(fd);
    }
  }
}

std::string g_listen_path;  // set once by the listener start, read at exit

void remove_socket_file() { ::unlink(g_listen_path.c_str()); }

bool start_listening() {
  const auto& dir = window_socket_directory();
  if (dir.empty()) return false;
  const std::string path = socket_path(kPid);
  // Bound under a temporary name and renamed when it listens, so that a peer never finds a
  // socket file that refuses connections while its process is alive.
  const std::string temporary = path + ".new";
  sockaddr_un address;
  if (!fill_address(address, temporary)) return false;  // the longer of the two names
  Socket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s.get() < 0) return false;
  ::unlink(temporary.c_str());
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
  if (::chmod(temporary.c_str(), 0600) != 0 || ::listen(s.get(), 64) != 0 ||
      ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  g_listen_path = path;
  std::atexit(remove_socket_file);
  try {
    std::thread(accept_loop, s.release()).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace

const std::string& window_socket_directory() {
  static const std::string dir = private_runtime_directory(wire::kDirectoryName);
  return dir;
}

bool remote_listener_start() {
  static std::mutex mutex;
  static bool listening = false;
  std::lock_guard lock(mutex);
  if (!listening) listening = start_listening();
  return listening;
}

LRESULT remote_send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto r = make_request(wire::kSend, window, message, wParam, lParam);
  const void* payload = nullptr;
  if (message == WM_COPYDATA && lParam != 0) {
    const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (copy->cbData > wire::kMaxPayload || (copy->cbData > 0 && copy->lpData == nullptr))
      return 0;
    r.has_copy_data = 1;
    r.copy_kind = copy->dwData;
    r.payload_size = copy->cbData;
    r.lparam = 0;
    payload = copy->lpData;
  }
  Socket s(connect_to(static_cast<pid_t>(window >> 32), false));
  if (s.get() < 0 || !write_all(s.get(), &r, sizeof r) ||
      (r.payload_size > 0 && !write_all(s.get(), payload, r.payload_size)))
    return 0;
  wire::SendReply reply{};
  // Like a send within the process, this waits as long as the owner takes.
  if (!read_all_serving(s.get(), &reply, sizeof reply, -1)) return 0;
  return reply.result;
}

bool remote_post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Never blocks: the connect does not wait, and the request fits the new socket's buffer.
  auto r = make_request(wire::kPost, window, message, wParam, lParam);
  Socket s(connect_to(static_cast<pid_t>(window >> 32), true));
  return s.get() >= 0 && write_all(s.get(), &r, sizeof r);
}

std::vector<WindowStamp> remote_top_level_windows(const std::string& class_name) {
  std::vector<WindowStamp> found;
  const auto& dir_path = window_socket_directory();
  if (dir_path.empty() || class_name.size() > wire::kMaxClassName) return found;
  DIR* dir = ::opendir(dir_path.c_str());
  if (dir == nullptr) return found;
  std::vector<pid_t> peers;
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid > 0 && pid != kPid && end != entry->d_name && std::strcmp(end, wire::kSocketSuffix) == 0)
      peers.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(dir);

  for (pid_t pid : peers) {
    Socket s(connect_to(pid, false));
    if (s.get() < 0) {
      // The socket file of a process that has ended: nobody else will remove it.
      if ((errno == ECONNREFUSED || errno == ENOENT) && ::kill(pid, 0) != 0 && errno == ESRCH)
        ::unlink(socket_path(pid).c_str());
      continue;
    }
    auto r = make_request(wire::kEnumerate, 0, 0, 0, 0);
    r.payload_size = static_cast<std::uint32_t>(class_name.size());
    std::uint32_t count = 0;
    constexpr int kAnswerWithin = 5000;  // a stopped process must not stop the enumeration
    if (!write_all(s.get(), &r, sizeof r) || !write_all(s.get(), class_name.data(), class_name.size()) ||
        !read_all_serving(s.get(), &count, sizeof count, kAnswerWithin) || count > wire::kMaxEntries)
      continue;
    std::vector<wire::EnumerateEntry> entries(count);
    if (!read_all_serving(s.get(), entries.data(), count * sizeof(wire::EnumerateEntry),
                          kAnswerWithin))
      continue;
    for (auto& e : entries) {
      if (static_cast<pid_t>(e.window >> 32) == pid) found.push_back({e.window, e.created});
    }
  }
  return found;
}

}  // namespace merovan::platform::detail
