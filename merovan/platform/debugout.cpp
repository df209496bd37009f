#include "merovan/platform/debugout.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace merovan::platform {
namespace {

// The file is opened without following a symbolic link: a program running as root must not be
// led to append to whatever file a link in a shared directory points at.
int open_channel() {
  const char* path = std::getenv(kDebugOutputVariable);
  if (path != nullptr && *path != '\0') {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) return fd;
  }
  return STDERR_FILENO;
}

}  // namespace

void debug_output(std::string_view text) {
  static const int fd = open_channel();
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, p, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere to report a failing debug channel
    }
    p += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace merovan::platform
