/*
 * Reads and writes whole files through POSIX descriptors, retrying interrupted calls and turning
 * errno into an Error that names the path.
 */
#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantrel::utils {
namespace {

Error errnoError(const std::filesystem::path& path, int error) {
  return Error(path.string() + ": " + std::strerror(error));
}

}  // namespace

Result<std::string> readWholeFile(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errnoError(path, errno);
  std::string data;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // errno is saved before close can overwrite it.
    int error = errno;
    ::close(fd);
    return errnoError(path, error);
  }
  // Reserving the reported size avoids regrowing the string; a size of 0 only skips the
  // reservation, and reading still runs until read returns 0.
  if (info.st_size > 0) data.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      return errnoError(path, error);
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

namespace {

// Writes all of the data; the error names the path.
MaybeError writeAll(int fd, const std::filesystem::path& path, std::string_view data) {
  std::size_t offset = 0;
  while (offset < data.size()) {
    // write may take fewer bytes than asked, so the loop resumes at the new offset.
    ssize_t n = ::write(fd, data.data() + offset, data.size() - offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errnoError(path, errno);
    offset += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

MaybeError writeAndClose(int fd, const std::filesystem::path& path,
                         const std::vector<std::string_view>& pieces) {
  for (std::string_view piece : pieces) {
    if (auto error = writeAll(fd, path, piece)) {
      ::close(fd);
      return error;
    }
  }
  if (::close(fd) != 0) return errnoError(path, errno);
  return std::nullopt;
}

}  // namespace

MaybeError writeNewFile(const std::filesystem::path& path,
                        const std::vector<std::string_view>& pieces, mode_t mode) {
  // O_EXCL with O_NOFOLLOW makes the open fail when anything, a symbolic link included, already
  // has this name.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return errnoError(path, errno);
  auto error = writeAndClose(fd, path, pieces);
  // A failed write leaves no partial file behind.
  if (error) ::unlink(path.c_str());
  return error;
}

}  // namespace vantrel::utils
