// Update and Steps over a real loopback server: every pipeline outcome with its exact status
// sequence, hostile bundles, the pending refusal, watchers that leave, and shutdown.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "service_harness.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;
using Kind = ArchiveEntry::Kind;

const std::string kUploaded = "SUCCESS|Upload|Upload successful.";
const std::string kExtracted = "SUCCESS|Extract|bundled extracted";
const std::string kDone = "SUCCESS|Cleanup|Update successful. It is safe to reboot Vantrel.";
const std::string kMounted = "SUCCESS|MountBoot|mounted boot partition";
const std::string kSynced = "SUCCESS|SyncBoot|sync'd boot partition";
const std::string kUnmounted = "SUCCESS|UnmountBoot|unmounted boot partition";

const std::vector<ArchiveEntry> kBootBundle = {{"boot", "", Kind::Directory},
                                               {"boot/BOOT.BIN", "new-boot-loader"},
                                               {"boot/image.ub", "new-kernel-image"},
                                               {"readme.txt", "notes"}};

struct PipelineCase {
  std::string name;
  std::string filename;
  std::vector<ArchiveEntry> entries;
  std::string failingTool;  // empty: every fake tool succeeds
  std::vector<std::string> statuses;
};

class PipelineOutcome : public ::testing::TestWithParam<PipelineCase> {};

TEST_P(PipelineOutcome, BroadcastsTheExactStatusSequenceAndCleansUp) {
  const PipelineCase& c = GetParam();
  ServiceHarness h;
  if (!c.failingTool.empty()) h.device.failTool(c.failingTool);
  h.device.writeFile(h.device.partition() / "BOOT.BIN", "old-boot-loader");
  Watcher watcher(*h.stub);
  ASSERT_TRUE(h.waitForWatchers(1));

  EXPECT_EQ(brief(h.update(h.bundle(c.filename, c.entries))), kUploaded);
  EXPECT_EQ(brief(watcher.finish()), c.statuses);

  h.service->Shutdown();  // the background processing has ended
  const fs::path work = h.device.workDir();
  EXPECT_FALSE(fs::exists(work / "tmp-bundle"));
  EXPECT_FALSE(fs::exists(work / fs::path(c.filename).filename()));
  // A boot partition left mounted by a failure is not reached into by the clean-up.
  const auto has = [&](const std::string& s) {
    return std::find(c.statuses.begin(), c.statuses.end(), s) != c.statuses.end();
  };
  EXPECT_EQ(fs::exists(work / "tmp-boot"), has(kMounted) && !has(kUnmounted));
  if (c.statuses.back() == kDone && c.statuses.size() > 3) {
    EXPECT_EQ(FakeDevice::readFile(h.device.partition() / "BOOT.BIN"), "new-boot-loader");
    EXPECT_EQ(FakeDevice::readFile(h.device.partition() / "image.ub"), "new-kernel-image");
  } else {
    EXPECT_EQ(FakeDevice::readFile(h.device.partition() / "BOOT.BIN"), "old-boot-loader");
  }
}

INSTANTIATE_TEST_SUITE_P(
    UpdateService, PipelineOutcome,
    ::testing::Values(
        PipelineCase{"NoBootFiles",
                     "bundle.tar",
                     {{"app/service.bin", "x"}, {"boot.bin", "wrong case is no boot file"}},
                     "",
                     {kUploaded, kExtracted, kDone}},
        PipelineCase{"BothBootFilesBzip2",
                     "firmware-2.1.tar.bz2",
                     kBootBundle,
                     "",
                     {kUploaded, kExtracted, kMounted, "SUCCESS|CopyBoot|copied boot file BOOT.BIN",
                      "SUCCESS|CopyBoot|copied boot file image.ub", kSynced, kUnmounted, kDone}},
        PipelineCase{"TarWithoutDotInSubdirectoryName",
                     "uploads/x/bundletar",
                     kBootBundle,
                     "",
                     {kUploaded, kExtracted, kMounted, "SUCCESS|CopyBoot|copied boot file BOOT.BIN",
                      "SUCCESS|CopyBoot|copied boot file image.ub", kSynced, kUnmounted, kDone}},
        PipelineCase{"UnsupportedFormat",
                     "bundle.tgz",
                     kBootBundle,
                     "",
                     {kUploaded,
                      "FAILURE|Extract|Unable to extract bundle. Unsupported format: bundle.tgz"}},
        PipelineCase{"MountFails",
                     "bundle.tar",
                     kBootBundle,
                     "mount",
                     {kUploaded, kExtracted, "FAILURE|MountBoot|error mounting boot partition"}},
        PipelineCase{
            "BootFileIsASymlink",
            "bundle.tar",
            {{"BOOT.BIN", "/etc/passwd", Kind::Symlink}},
            "",
            {kUploaded, kExtracted, kMounted, "FAILURE|CopyBoot|error copying boot file BOOT.BIN"}},
        PipelineCase{"SyncFails",
                     "bundle.tar",
                     kBootBundle,
                     "sync",
                     {kUploaded, kExtracted, kMounted, "SUCCESS|CopyBoot|copied boot file BOOT.BIN",
                      "SUCCESS|CopyBoot|copied boot file image.ub",
                      "FAILURE|SyncBoot|error syncing boot partition"}},
        PipelineCase{"UnmountFails",
                     "bundle.tar",
                     kBootBundle,
                     "umount",
                     {kUploaded, kExtracted, kMounted, "SUCCESS|CopyBoot|copied boot file BOOT.BIN",
                      "SUCCESS|CopyBoot|copied boot file image.ub", kSynced,
                      "FAILURE|UnmountBoot|error unmounting boot partition"}}),
    [](const auto& info) { return info.param.name; });

// Bundles that try to write outside tmp-bundle fail at extraction and leave nothing outside.
TEST(UpdateService, HostileBundlesWriteNothingOutsideTheExtractionDirectory) {
  struct Hostile {
    std::string name;
    std::vector<ArchiveEntry> entries;
  };
  ServiceHarness h;
  const fs::path outside = h.device.root() / "outside";
  fs::create_directories(outside);
  const std::vector<Hostile> cases = {
      {"dot-dot", {{"../escaped.txt", "x"}, {"ok/../../escaped.txt", "x"}}},
      {"absolute", {{(outside / "absolute.txt").string(), "x"}}},
      {"symlink", {{"link", outside.string(), Kind::Symlink}, {"link/through-link.txt", "x"}}},
      {"duplicate", {{"BOOT.BIN", "first"}, {"BOOT.BIN", "second"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Watcher watcher(*h.stub);
    ASSERT_TRUE(h.waitForWatchers(1));
    EXPECT_EQ(brief(h.updateWhenIdle(h.bundle("hostile.tar", c.entries))), kUploaded);
    EXPECT_EQ(brief(watcher.finish()),
              (std::vector<std::string>{kUploaded, "FAILURE|Extract|unable to extract bundle"}));
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists(h.device.root() / "escaped.txt"));
    ASSERT_TRUE(h.waitForWatchers(0));
  }
  EXPECT_TRUE(h.device.calls().empty()) << "no boot step may run";
}

TEST(UpdateService, RefusesUploadsWithoutBundleOrUsableName) {
  ServiceHarness h;
  service::Upload upload = h.bundle("b.tar", {{"a", "x"}});
  for (const char* name : {"", ".", "..", "dir/..", "/"}) {
    upload.set_filename(name);
    EXPECT_EQ(brief(h.update(upload)), "FAILURE|Upload|error saving bundle") << name;
  }
  service::Upload empty;
  empty.set_filename("b.tar");
  EXPECT_EQ(brief(h.update(empty)), "FAILURE|Upload|no bundle uploaded");
  // None of the refusals left the service pending.
  upload.set_filename("b.tar");
  EXPECT_EQ(brief(h.update(upload)), kUploaded);
}

TEST(UpdateService, RefusesASecondUploadWhileTheFirstIsProcessedAndAcceptsOneAfter) {
  ServiceHarness h;
  h.device.holdMount();
  Watcher watcher(*h.stub);
  ASSERT_TRUE(h.waitForWatchers(1));
  const service::Upload upload = h.bundle("bundle.tar", kBootBundle);
  EXPECT_EQ(brief(h.update(upload)), kUploaded);
  ASSERT_TRUE(watcher.waitForCount(2));  // processing is now held in the boot mount
  EXPECT_EQ(brief(h.update(upload)), "FAILURE|Upload|previous update still pending");
  h.device.releaseMount();
  EXPECT_EQ(brief(watcher.finish()).back(), kDone);
  EXPECT_EQ(brief(h.updateWhenIdle(upload)), kUploaded);
}

TEST(UpdateService, AWatcherThatLeavesMidUpdateIsRemovedWhileTheOthersSeeEverything) {
  ServiceHarness h;
  h.device.holdMount();
  Watcher leaving(*h.stub);
  Watcher staying(*h.stub);
  ASSERT_TRUE(h.waitForWatchers(2));
  EXPECT_EQ(brief(h.update(h.bundle("bundle.tar", kBootBundle))), kUploaded);
  ASSERT_TRUE(leaving.waitForCount(2));
  leaving.cancel();
  EXPECT_EQ(brief(leaving.finish()), (std::vector<std::string>{kUploaded, kExtracted}));
  ASSERT_TRUE(h.waitForWatchers(1));
  h.device.releaseMount();
  EXPECT_EQ(brief(staying.finish()),
            (std::vector<std::string>{
                kUploaded, kExtracted, kMounted, "SUCCESS|CopyBoot|copied boot file BOOT.BIN",
                "SUCCESS|CopyBoot|copied boot file image.ub", kSynced, kUnmounted, kDone}));
}

TEST(UpdateService, ServerShutdownWithAnOpenStepsStreamCompletesPromptly) {
  ServiceHarness h;
  Watcher watcher(*h.stub);
  ASSERT_TRUE(h.waitForWatchers(1));
  const auto start = std::chrono::steady_clock::now();
  h.service->BeginShutdown();
  h.server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(60));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(watcher.finish().empty());
  EXPECT_TRUE(watcher.status().ok()) << watcher.status().error_message();
}

}  // namespace
}  // namespace vantrel::test
