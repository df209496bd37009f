// The configuration lock: an flock on a shared file whose content is the holder's
// description, so that a client that waits in vain can say who holds it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "merovan/platform/netcfg.h"

namespace merovan::platform::netcfg {
namespace {

// How much of a holder's description is read back.
constexpr std::size_t kDescriptionLimit = 256;

bool denied(int error) { return error == EACCES || error == EPERM || error == EROFS; }

std::string read_holder(int fd) {
  char buffer[kDescriptionLimit];
  const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
  std::string text(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
  return text;
}

}  // namespace

ConfigurationLock::Result ConfigurationLock::acquire(DWORD timeout_ms, const std::string& client,
                                                     std::string& holder) {
  release();
  const std::string path = settings().lock_path;
  std::error_code ec;
  const auto dir = std::filesystem::path(path).parent_path();
  if (!dir.empty() && !std::filesystem::exists(dir, ec)) {
    std::filesystem::create_directories(dir, ec);
    if (ec) return denied(ec.value()) ? Result::AccessDenied : Result::Failed;
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return denied(errno) ? Result::AccessDenied : Result::Failed;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      ::close(fd);
      return Result::Failed;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      holder = read_holder(fd);
      ::close(fd);
      return Result::HeldByAnother;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, client.data(), client.size(), 0) != static_cast<ssize_t>(client.size())) {
    ::close(fd);
    return Result::Failed;
  }
  fd_ = fd;
  return Result::Acquired;
}

void ConfigurationLock::release() {
  if (fd_ < 0) return;
  // The description goes with the lock, so nobody is named as holder of a free lock.
  [[maybe_unused]] const int truncated = ::ftruncate(fd_, 0);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace merovan::platform::netcfg
