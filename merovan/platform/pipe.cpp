/*
 * Each endpoint is a Pipe object kept in the handle table: pipe_create binds a non-blocking
 * sequenced-packet Unix socket in the private runtime directory and registers a Pipe that owns it,
 * and pipe_write looks the handle up and calls write. write accepts pending connections only when
 * a message is sent, keeps those from the same user, then sends to every reader, all under the
 * mutex. Destroying the Pipe closes every socket and removes the path.
 */
#include "merovan/platform/pipe.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "merovan/platform/handle_table.h"
#include "merovan/platform/runtime_directory.h"

namespace merovan::platform {
namespace {

class Pipe : public detail::HandleObject {
 public:
  Pipe(int listener, std::string path) : listener_(listener), path_(std::move(path)) {}
  ~Pipe() override {
    for (int fd : readers_) ::close(fd);
    ::close(listener_);
    ::unlink(path_.c_str());
  }

  bool write(const void* data, DWORD n, bool blocking) {
    std::lock_guard lock(mutex_);
    for (;;) {  // readers that connected since the last message
      // The listener is non-blocking, so this fails, ending the loop, once no connection is
      // waiting.
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) break;
      if (same_user(fd)) {
        readers_.push_back(fd);
      } else {
        ::close(fd);
      }
    }
    bool taken = false;
    for (auto it = readers_.begin(); it != readers_.end();) {
      ssize_t r;
      do {
        r = ::send(*it, data, n, MSG_NOSIGNAL | (blocking ? 0 : MSG_DONTWAIT));
      } while (r < 0 && errno == EINTR);
      // EAGAIN leaves the reader connected with only this message skipped for it; any other error
      // drops it.
      if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        ::close(*it);  // the reader has gone
        it = readers_.erase(it);
        continue;
      }
      taken = taken || r == static_cast<ssize_t>(n);
      ++it;
    }
    return taken;
  }

 private:
  static bool same_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
  }

  std::mutex mutex_;
  const int listener_;
  const std::string path_;
  std::vector<int> readers_;
};

}  // namespace

std::string pipe_path(const std::string& name) {
  std::string dir = detail::private_runtime_directory("merovan-pipes");
  return dir.empty() ? dir : dir + "/" + name;
}

HANDLE pipe_create(const std::string& name) {
  std::string path = pipe_path(name);
  sockaddr_un sa{};
  // sun_path also needs room for the terminating NUL copied below.
  if (path.empty() || path.size() >= sizeof sa.sun_path) return 0;
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return 0;
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return 0;
  }
  return detail::handle_insert(std::make_shared<Pipe>(fd, std::move(path)));
}

bool pipe_write(HANDLE handle, const void* data, DWORD n, bool blocking) {
  auto pipe = detail::handle_lookup_as<Pipe>(handle);
  return pipe && pipe->write(data, n, blocking);
}

}  // namespace merovan::platform
