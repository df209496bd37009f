// The device command helpers against the fake tools.
#include "utils/linux_commands.h"

#include <gtest/gtest.h>

#include "fake_device.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;
using namespace vantrel::utils;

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
  ASSERT_FALSE(MountBoot(FakeDevice::kBootDevice, bootDir));

  auto error = Cleanup(work, {work / "bundle.tar", work / "missing", work / "never-tried"});
  ASSERT_TRUE(error);
  EXPECT_NE(error->message().find("missing"), std::string::npos);
  EXPECT_FALSE(fs::exists(work / "tmp-bundle"));
  EXPECT_FALSE(fs::exists(work / "bundle.tar"));
  EXPECT_EQ(FakeDevice::readFile(bootDir / "BOOT.BIN"), "boot");

  ASSERT_FALSE(Unmount(bootDir.string()));
  EXPECT_FALSE(Cleanup(work, {}));
  EXPECT_FALSE(fs::exists(bootDir));
  EXPECT_EQ(FakeDevice::readFile(device.partition() / "BOOT.BIN"), "boot");
}

TEST_F(LinuxCommands, MountBootReleasesAnEarlierMountFirstAndUnmountOfNothingRunsNothing) {
  EXPECT_FALSE(Unmount(FakeDevice::kBootDevice));
  EXPECT_TRUE(device.calls().empty());

  ASSERT_FALSE(MountBoot(FakeDevice::kBootDevice, bootDir));
  ASSERT_FALSE(MountBoot(FakeDevice::kBootDevice, bootDir));
  const std::string mount =
      std::string("mount ") + FakeDevice::kBootDevice + " " + bootDir.string();
  EXPECT_EQ(device.calls(), (std::vector<std::string>{
                                mount, std::string("umount ") + FakeDevice::kBootDevice, mount}));
}

TEST_F(LinuxCommands, MountedTextReachesGrepAsOneQuotedArgument) {
  const fs::path marker = device.root() / "injected";
  EXPECT_FALSE(isMounted("x; touch " + marker.string()));
  EXPECT_FALSE(isMounted("$(touch " + marker.string() + ")"));
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(LinuxCommands, CopyFileCopiesRegularFilesOnly) {
  FakeDevice::writeFile(work / "source", std::string(200000, 'z'));
  EXPECT_FALSE(CopyFile(work / "source", work / "copy"));
  EXPECT_EQ(FakeDevice::readFile(work / "copy"), std::string(200000, 'z'));

  fs::create_directories(work / "dir");
  auto error = CopyFile(work / "dir", work / "dir-copy");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), (work / "dir").string() + " is not a regular file");
  EXPECT_FALSE(fs::exists(work / "dir-copy"));
  EXPECT_TRUE(CopyFile(work / "absent", work / "absent-copy"));
}

}  // namespace
}  // namespace vantrel::test
