// The device's command helpers: reboot, mount-state test, unmount, mount of the boot
// partition, file-system flush, clean-up of the working directories, a service's build tag
// and copying a regular file. Each returns an error value; none retries and none logs.
// Commands ("bash", "mount", "umount", "sync", "reboot") are found on PATH.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace vantrel::utils {

// Names of the working directories, below the service's working directory.
inline constexpr const char* kBundleDirName = "tmp-bundle";
inline constexpr const char* kBootMountDirName = "tmp-boot";

// Flushes the file systems, then has the shell start "sleep <delay> && reboot" in the
// background and returns at once. A delay of 0 counts as 1. Never reboots when the flush fails.
MaybeError Reboot(std::uint32_t delaySeconds);

// One line of the mount listing, "<device> on <mount point> type <type> (<options>)".
struct MountEntry {
  std::string_view device;
  std::string_view mountPoint;
};
std::optional<MountEntry> parseMountLine(std::string_view line);

// True when "mount -v" lists the text as a line's device or as its mount point (a relative
// mount point is taken from the current directory); a name that merely contains the text
// (/dev/mmcblk0p10, tmp-boot.old) does not count. False also when the listing fails.
bool isMounted(const std::string& text);

// Unmounts the device or mount point when it is mounted; nothing to do is no error.
MaybeError Unmount(const std::string& text);

// Removes tmp-bundle and tmp-boot below workDir with all their content (missing is no error),
// then each extra file in order (the first failure, a missing file included, is returned).
// While something is mounted on tmp-boot that directory is left alone, so the removal never
// reaches into the mounted file system.
MaybeError Cleanup(const std::filesystem::path& workDir,
                   const std::vector<std::filesystem::path>& extraFiles);

// Runs "sync".
MaybeError SyncFS();

// Unmounts bootDevice wherever it is mounted, creates mountPoint (no permission bits) and
// mounts bootDevice on it.
MaybeError MountBoot(const std::string& bootDevice, const std::filesystem::path& mountPoint);

// Runs the service program with "-tag" and returns the first line of its output.
Result<std::string> GetServiceBuildTag(const std::filesystem::path& program);

// Copies a regular file's content (a symbolic link is not one) in blocks; the destination is
// created or truncated (permission bits `mode`, 0666 unless given, before the creation mask).
MaybeError CopyFile(const std::filesystem::path& source, const std::filesystem::path& destination,
                    mode_t mode = 0666);

}  // namespace vantrel::utils
