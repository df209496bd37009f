/*
 * Wraps the shell commands and file-system calls of the update flow into functions that return
 * error values instead of throwing. Most commands run through runChecked, so a non-zero exit or a
 * signal becomes an error, and asError discards the outcome when only success matters. isMounted
 * matches whole fields of the "mount -v" listing through parseMountLine, and Unmount, MountBoot
 * and Cleanup (via isMountPoint) build on it. CopyFile works on raw descriptors with a fixed stack
 * buffer.
 */
#include "linux_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "process.h"

namespace vantrel::utils {
namespace fs = std::filesystem;
namespace {

// Only the error side is kept: a command that ran and succeeded gives no error, and its captured
// output is dropped.
MaybeError asError(const Result<ProcessOutcome>& result) {
  if (result) return std::nullopt;
  return result.error();
}

std::string errnoText(const std::string& path, int error) {
  return path + ": " + std::strerror(error);
}

// Removes a directory tree; a missing directory is no error.
MaybeError removeTree(const fs::path& directory) {
  // The error_code overload reports failures in ec instead of throwing; the errc test keeps a path
  // that vanished from counting as a failure.
  std::error_code ec;
  fs::remove_all(directory, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return Error(directory.string() + ": " + ec.message());
  return std::nullopt;
}

// A mount point, as the mount listing or the device numbers show it.
bool isMountPoint(const fs::path& directory) {
  // Two tests: a device number that differs from the parent directory's marks a mount point even
  // when the listing misses it, otherwise the listing decides. A failed lstat, such as for a
  // missing directory, answers false, so Cleanup goes on to remove it.
  struct stat self {
  }, parent{};
  if (::lstat(directory.c_str(), &self) != 0) return false;
  if (::stat((directory / "..").c_str(), &parent) == 0 && self.st_dev != parent.st_dev) return true;
  return isMounted(directory.string());
}

}  // namespace

MaybeError SyncFS() { return asError(runChecked({"sync"})); }

// The flush error returns before anything is scheduled. The trailing "&" puts the sleep and reboot
// in the background, so runChecked waits only for bash, which exits at once; a later failure of
// reboot itself is never reported.
MaybeError Reboot(std::uint32_t delaySeconds) {
  if (auto error = SyncFS()) return error;
  if (delaySeconds == 0) delaySeconds = 1;
  return asError(
      runChecked({"bash", "-c", "sleep " + std::to_string(delaySeconds) + " && reboot &"}));
}

// Splits at the first " on " and the last " type ", so a mount point may itself contain " on ":
// "/dev/sda1 on /mnt/a on b type ext4 (rw)" gives device "/dev/sda1" and mount point "/mnt/a on
// b". Both views point into line and are valid only while that text lives.
std::optional<MountEntry> parseMountLine(std::string_view line) {
  const auto on = line.find(" on ");
  const auto type = line.rfind(" type ");
  // The test rejects a line whose " type " begins before the mount point would start, which would
  // give a negative length.
  if (on == std::string_view::npos || type == std::string_view::npos || type < on + 4)
    return std::nullopt;
  return MountEntry{line.substr(0, on), line.substr(on + 4, type - on - 4)};
}

bool isMounted(const std::string& text) {
  if (text.empty()) return false;
  auto result = runChecked({"mount", "-v"}, capturingStdout());
  if (!result) return false;
  // The listing shows absolute mount points.
  std::string absolute = fs::absolute(text).lexically_normal().string();
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  // The raw text is compared with both fields, the normalised absolute form only with the mount
  // point: "tmp-boot/" run from /srv becomes "/srv/tmp-boot".
  std::string_view listing = result.value().stdoutText;
  while (!listing.empty()) {
    const auto end = listing.find('\n');
    const std::string_view line = listing.substr(0, end);
    // The last line may lack a newline; find then gives npos, the rest is taken and the loop ends.
    listing.remove_prefix(end == std::string_view::npos ? listing.size() : end + 1);
    const auto entry = parseMountLine(line);
    if (entry &&
        (entry->device == text || entry->mountPoint == text || entry->mountPoint == absolute))
      return true;
  }
  return false;
}

MaybeError Unmount(const std::string& text) {
  // A failed listing also makes isMounted false, so then no umount runs and no error is returned.
  if (!isMounted(text)) return std::nullopt;
  return asError(runChecked({"umount", text}));
}

// The first failure returns at once, so every later item stays in place.
MaybeError Cleanup(const fs::path& workDir, const std::vector<fs::path>& extraFiles) {
  if (auto error = removeTree(workDir / kBundleDirName)) return error;
  const fs::path bootDir = workDir / kBootMountDirName;
  if (!isMountPoint(bootDir)) {
    if (auto error = removeTree(bootDir)) return error;
  }
  for (const auto& file : extraFiles) {
    std::error_code ec;
    // fs::remove returns false without an error code when the file does not exist; that case is
    // reported with the ENOENT text rather than passing silently.
    if (!fs::remove(file, ec))
      return Error(file.string() + ": " + (ec ? ec.message() : std::strerror(ENOENT)));
  }
  return std::nullopt;
}

MaybeError MountBoot(const std::string& bootDevice, const fs::path& mountPoint) {
  if (auto error = Unmount(bootDevice)) return error;
  // An existing directory is reused as it stands (EEXIST), whatever its permission bits.
  if (::mkdir(mountPoint.c_str(), 0) != 0 && errno != EEXIST)
    return Error(errnoText(mountPoint.string(), errno));
  return asError(runChecked({"mount", bootDevice, mountPoint.string()}));
}

Result<std::string> GetServiceBuildTag(const fs::path& program) {
  auto result = runChecked({program.string(), "-tag"}, capturingStdout());
  if (!result) return result.error();
  const std::string& output = result.value().stdoutText;
  // Output without a newline is returned whole, since find gives npos; no output gives an empty
  // tag.
  return output.substr(0, output.find('\n'));
}

MaybeError CopyFile(const fs::path& source, const fs::path& destination, mode_t mode) {
  struct stat info {};
  if (::lstat(source.c_str(), &info) != 0) return Error(errnoText(source.string(), errno));
  if (!S_ISREG(info.st_mode)) return Error(source.string() + " is not a regular file");

  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return Error(errnoText(source.string(), errno));
  // An existing destination is overwritten and keeps its own permission bits; mode applies only
  // when the file is created.
  int out = ::open(destination.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (out < 0) {
    int error = errno;
    ::close(in);
    return Error(errnoText(destination.string(), error));
  }

  MaybeError copyError;
  off_t copied = 0;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      copyError = Error(errnoText(source.string(), errno));
      break;
    }
    if (n == 0) break;
    ssize_t offset = 0;
    while (offset < n) {
      ssize_t w = ::write(out, buffer + offset, static_cast<std::size_t>(n - offset));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        copyError = Error(errnoText(destination.string(), errno));
        break;
      }
      offset += w;
    }
    // copied counts bytes written, so the comparison with the size lstat recorded catches a file
    // whose size changed during the copy.
    copied += offset;
    if (copyError) break;
  }
  ::close(in);
  // Closing can report a deferred write error; it is kept only when no earlier error was recorded.
  if (::close(out) != 0 && !copyError) copyError = Error(errnoText(destination.string(), errno));
  if (copied != info.st_size) return Error("Error copying file. Short copy.");
  return copyError;
}

}  // namespace vantrel::utils
