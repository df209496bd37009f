// The device command helpers against the fake tools.
#include "utils/linux_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_device.h"
#include "utils/process.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;
using namespace vantrel::utils;

// Fixture over a fresh fake device. `bootDir` is the mount point that `MountBoot` is given. The
// helpers return an error that is empty (false) on success.
class LinuxCommands : public ::testing::Test {
 protected:
  FakeDevice device;
  const fs::path work = device.workDir();
  const fs::path bootDir = work / "tmp-boot";
};

TEST_F(LinuxCommands, CleanupLeavesAMountedBootPartitionAloneAndReportsAMissingExtraFile) {
  FakeDevice::writeFile(device.partition() / "BOOT.BIN", "boot");
  FakeDevice::writeFile(work / "tmp-bundle" / "deep" / "file", "x");
  FakeDevice::writeFile(work / "bundle.tar", "x");
  // Mounts the fake partition at `tmp-boot`, so the partition's files are visible under `bootDir`.
  ASSERT_FALSE(MountBoot(FakeDevice::kBootDevice, bootDir));

  // `Cleanup` removes the bundle directory recursively and the listed files. It reports the path
  // that does not exist and keeps the mounted boot directory with its contents.
  auto error = Cleanup(work, {work / "bundle.tar", work / "missing", work / "never-tried"});
  ASSERT_TRUE(error);
  EXPECT_NE(error->message().find("missing"), std::string::npos);
  EXPECT_FALSE(fs::exists(work / "tmp-bundle"));
  EXPECT_FALSE(fs::exists(work / "bundle.tar"));
  EXPECT_EQ(FakeDevice::readFile(bootDir / "BOOT.BIN"), "boot");

  // Once unmounted, `tmp-boot` is an ordinary directory, so `Cleanup` removes it. The partition's
  // own copy of the file stays intact.
  ASSERT_FALSE(Unmount(bootDir.string()));
  EXPECT_FALSE(Cleanup(work, {}));
  EXPECT_FALSE(fs::exists(bootDir));
  EXPECT_EQ(FakeDevice::readFile(device.partition() / "BOOT.BIN"), "boot");
}

TEST_F(LinuxCommands, MountBootReleasesAnEarlierMountFirstAndUnmountOfNothingRunsNothing) {
  // Unmounting something that is not mounted runs no tool at all.
  EXPECT_FALSE(Unmount(FakeDevice::kBootDevice));
  EXPECT_TRUE(device.calls().empty());

  ASSERT_FALSE(MountBoot(FakeDevice::kBootDevice, bootDir));
  // A second mount on the same point first unmounts the earlier mount, giving the recorded
  // sequence mount, umount, mount.
  ASSERT_FALSE(MountBoot(FakeDevice::kBootDevice, bootDir));
  const std::string mount =
      std::string("mount ") + FakeDevice::kBootDevice + " " + bootDir.string();
  EXPECT_EQ(device.calls(), (std::vector<std::string>{
                                mount, std::string("umount ") + FakeDevice::kBootDevice, mount}));
}

// A device or mount point counts as mounted only when a line of the listing names exactly it,
// never when a longer name merely contains it.
TEST_F(LinuxCommands, MountChecksMatchTheWholeDeviceOrMountPoint) {
  const fs::path oldBoot = work / "tmp-boot.old";
  // The fake's mount listing, one "device on path type ..." line per mount.
  FakeDevice::writeFile(device.root() / "state" / "mounts",
                        "/dev/fake-boot10 on " + oldBoot.string() +
                            " type vfat (rw)\n"
                            "/dev/root on / type ext4 (rw,relatime)\n");
  fs::create_directories(oldBoot);
  fs::create_directories(bootDir);
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/dev/fake-boot10", true},
      {oldBoot.string(), true},
      {"tmp-boot.old", true},  // relative to the current directory, the working directory
      {"/dev/fake-boot1", false},
      {"/dev/fake-boot", false},
      {bootDir.string(), false},
      {"tmp-boot", false},
      {"fake-boot10", false},
      {"", false},
      {"x; touch " + (device.root() / "injected").string(), false},
  };
  for (const auto& [text, mounted] : cases) EXPECT_EQ(isMounted(text), mounted) << text;
  EXPECT_FALSE(fs::exists(device.root() / "injected"));

  // tmp-boot is not a mount point, so Cleanup removes it; tmp-boot.old is not its business.
  FakeDevice::writeFile(bootDir / "stale", "x");
  EXPECT_FALSE(Cleanup(work, {}));
  EXPECT_FALSE(fs::exists(bootDir));
  EXPECT_TRUE(fs::exists(oldBoot));
  // `/dev/fake-boot1` is not listed, so `Unmount` runs nothing.
  EXPECT_FALSE(Unmount("/dev/fake-boot1"));
  EXPECT_TRUE(device.calls().empty()) << "nothing to unmount";
}

// A program that stops reading its input: the failed write is reported, not swallowed.
TEST_F(LinuxCommands, AFailedWriteToAProgramsInputIsReported) {
  // 8 MiB (8u << 20 bytes) is far more than a pipe can buffer. `true` exits without reading, so
  // the write must fail partway.
  const std::string data(8u << 20, 'x');
  auto result = runProcess({"true"}, feedingStdin(data));
  // The process itself still succeeds; the write failure is reported separately in `stdinError`.
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_TRUE(result.value().stdinError.has_value());
  EXPECT_THAT(result.value().stdinError->message(),
              ::testing::StartsWith("write to true's standard input: "));
  // `stdinWritten` counts only the bytes accepted before the failure.
  EXPECT_LT(result.value().stdinWritten, data.size());

  result = runProcess({"cat"}, feedingStdin("all of it"));
  ASSERT_TRUE(result);
  EXPECT_FALSE(result.value().stdinError.has_value());
  // "all of it" is 9 bytes, and `cat` reads them all.
  EXPECT_EQ(result.value().stdinWritten, 9u);
}

TEST_F(LinuxCommands, CopyFileCopiesRegularFilesOnly) {
  FakeDevice::writeFile(work / "source", std::string(200000, 'z'));
  EXPECT_FALSE(CopyFile(work / "source", work / "copy"));
  EXPECT_EQ(FakeDevice::readFile(work / "copy"), std::string(200000, 'z'));

  fs::create_directories(work / "dir");
  auto error = CopyFile(work / "dir", work / "dir-copy");
  ASSERT_TRUE(error);
  // A directory is refused with this exact message, and nothing is created at the destination.
  EXPECT_EQ(error->message(), (work / "dir").string() + " is not a regular file");
  EXPECT_FALSE(fs::exists(work / "dir-copy"));
  // A source that does not exist also yields an error.
  EXPECT_TRUE(CopyFile(work / "absent", work / "absent-copy"));
}

}  // namespace
}  // namespace vantrel::test
