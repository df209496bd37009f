// Update and Steps over a real loopback server: every pipeline outcome with its exact status
// sequence, hostile bundles, the pending refusal, watchers that leave, and shutdown.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "service_harness.h"
#include "stalled_watcher.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;
using Kind = ArchiveEntry::Kind;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// Expected statuses in the outcome|step|message form that brief() results are compared against.
const std::string kUploaded = "SUCCESS|Upload|Upload successful.";
const std::string kExtracted = "SUCCESS|Extract|bundled extracted";
const std::string kDone = "SUCCESS|Cleanup|Update successful. It is safe to reboot Vantrel.";
const std::string kMounted = "SUCCESS|MountBoot|mounted boot partition";
const std::string kSynced = "SUCCESS|SyncBoot|sync'd boot partition";
const std::string kUnmounted = "SUCCESS|UnmountBoot|unmounted boot partition";

// The boot directory comes first so it precedes its files in the archive. Only BOOT.BIN and
// image.ub are expected to be copied, in that order; readme.txt is not.
const std::vector<ArchiveEntry> kBootBundle = {{"boot", "", Kind::Directory},
                                               {"boot/BOOT.BIN", "new-boot-loader"},
                                               {"boot/image.ub", "new-kernel-image"},
                                               {"readme.txt", "notes"}};

// One pipeline outcome. filename is the name the client sends, and statuses is the whole sequence
// a watcher must see.
struct PipelineCase {
  std::string name;
  std::string filename;
  std::vector<ArchiveEntry> entries;
  std::string failingTool;  // empty: every fake tool succeeds
  // This always starts with kUploaded and ends with either kDone or the failing step's FAILURE
  // status.
  std::vector<std::string> statuses;
};

class PipelineOutcome : public ::testing::TestWithParam<PipelineCase> {};

TEST_P(PipelineOutcome, BroadcastsTheExactStatusSequenceAndCleansUp) {
  const PipelineCase& c = GetParam();
  ServiceHarness h;
  // With a tool name set, that one fake tool fails and every other tool succeeds.
  if (!c.failingTool.empty()) h.device.failTool(c.failingTool);
  // Seeding an old loader lets the end of the test tell whether a new one reached the partition.
  h.device.writeFile(h.device.partition() / "BOOT.BIN", "old-boot-loader");
  // The watcher is registered and counted before the upload, so it receives the status sequence
  // from its first entry.
  Watcher watcher(*h.stub);
  ASSERT_TRUE(h.waitForWatchers(1));

  ::testing::internal::CaptureStderr();
  // The Update reply carries only the upload acknowledgment; every later status arrives on the
  // watcher's stream.
  EXPECT_EQ(brief(h.update(h.bundle(c.filename, c.entries))), kUploaded);
  EXPECT_EQ(brief(watcher.finish()), c.statuses);

  h.service->Shutdown();  // the background processing has ended
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The outcome is logged once: success, or the failing step with its message and reason.
  const auto outcome = log.find("Update outcome: bundle=" + c.filename + " ");
  ASSERT_NE(outcome, std::string::npos) << log;
  // Searching again from just past the first match proves the outcome is logged only once.
  EXPECT_EQ(log.find("Update outcome:", outcome + 1), std::string::npos) << log;
  // If the line has no newline, find returns npos, and substr then takes the rest of the log.
  const std::string outcomeLine = log.substr(outcome, log.find('\n', outcome) - outcome);
  const std::string& last = c.statuses.back();
  if (last == kDone) {
    EXPECT_THAT(outcomeLine, EndsWith("SUCCESS: Update successful. It is safe to reboot Vantrel."));
  } else {
    // "FAILURE|" is 8 characters. For "FAILURE|MountBoot|error mounting boot partition" this gives
    // step MountBoot, and the expected text is "FAILURE at step MountBoot: error mounting boot
    // partition".
    const auto step = last.substr(8, last.find('|', 8) - 8);
    EXPECT_THAT(outcomeLine,
                HasSubstr("FAILURE at step " + step + ": " + last.substr(last.find('|', 8) + 1)));
    // Only failures caused by a fake tool carry that tool's exit status; UnsupportedFormat and
    // BootFileIsASymlink fail without one.
    if (!c.failingTool.empty()) {
      EXPECT_THAT(outcomeLine, EndsWith("(exit status 1)"));
    }
  }
  const fs::path work = h.device.workDir();
  // Both the extraction directory and a file under the client's base name (for
  // "uploads/x/bundletar" that is "bundletar") must be gone.
  EXPECT_FALSE(fs::exists(work / "tmp-bundle"));
  EXPECT_FALSE(fs::exists(work / fs::path(c.filename).filename()));
  // A boot partition left mounted by a failure is not reached into by the clean-up.
  const auto has = [&](const std::string& s) {
    return std::find(c.statuses.begin(), c.statuses.end(), s) != c.statuses.end();
  };
  // In SyncFails and UnmountFails the partition was mounted and never unmounted, so tmp-boot must
  // remain. In MountFails and every success it must not.
  EXPECT_EQ(fs::exists(work / "tmp-boot"), has(kMounted) && !has(kUnmounted));
  // More than three statuses excludes NoBootFiles, which succeeds without copying anything and so
  // keeps the old loader.
  if (c.statuses.back() == kDone && c.statuses.size() > 3) {
    EXPECT_EQ(FakeDevice::readFile(h.device.partition() / "BOOT.BIN"), "new-boot-loader");
    EXPECT_EQ(FakeDevice::readFile(h.device.partition() / "image.ub"), "new-kernel-image");
  } else {
    EXPECT_EQ(FakeDevice::readFile(h.device.partition() / "BOOT.BIN"), "old-boot-loader");
  }
}

// Case names become test names through the final lambda. "boot.bin" in lower case counts as no
// boot file. "uploads/x/bundletar" still extracts, while "bundle.tgz" is refused. A BOOT.BIN link
// to /etc/passwd fails at CopyBoot.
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
  // One archive that tries to place a file outside the extraction directory, or to write BOOT.BIN
  // twice.
  struct Hostile {
    std::string name;
    std::vector<ArchiveEntry> entries;
  };
  ServiceHarness h;
  // This empty directory is named by absolute path in two cases, so any write that lands in it
  // shows up in is_empty.
  const fs::path outside = h.device.root() / "outside";
  fs::create_directories(outside);
  const std::vector<Hostile> cases = {
      {"dot-dot", {{"../escaped.txt", "x"}, {"ok/../../escaped.txt", "x"}}},
      {"absolute", {{(outside / "absolute.txt").string(), "x"}}},
      {"symlink", {{"link", outside.string(), Kind::Symlink}, {"link/through-link.txt", "x"}}},
      {"duplicate", {{"BOOT.BIN", "first"}, {"BOOT.BIN", "second"}}},
  };
  // The harness is shared by every case, so each iteration needs its own watcher and its own
  // bundle upload.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Watcher watcher(*h.stub);
    ASSERT_TRUE(h.waitForWatchers(1));
    EXPECT_EQ(brief(h.updateWhenIdle(h.bundle("hostile.tar", c.entries))), kUploaded);
    EXPECT_EQ(brief(watcher.finish()),
              (std::vector<std::string>{kUploaded, "FAILURE|Extract|unable to extract bundle"}));
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists(h.device.root() / "escaped.txt"));
    // Waiting until the registry is empty again keeps the next iteration's count of one from
    // including this watcher.
    ASSERT_TRUE(h.waitForWatchers(0));
  }
  // calls() is checked once, after all four cases, so a boot tool run in any of them would fail
  // here.
  EXPECT_TRUE(h.device.calls().empty()) << "no boot step may run";
}

// The tag byte is field << 3 | 2, the length-delimited wire type. bytesField(2, "b.tar") gives
// 0x12, 0x05, then "b.tar".
std::string bytesField(int field, const std::string& value) {
  // Tag and length, each below 128 here.
  return std::string{static_cast<char>(field << 3 | 2), static_cast<char>(value.size())} + value;
}

TEST(UpdateService, TellsAnAbsentBundleFromAnEmptyOneAndRefusesMalformedRequests) {
  ServiceHarness h;
  struct Case {
    std::string request;
    grpc::StatusCode code;
    std::string reply;
  };
  // A missing bundle field and a present empty one get different replies. A name that is not UTF-8
  // is refused as INTERNAL. The last request is field 1's tag and a length of 16 with only five
  // bytes after it, so it is truncated.
  const std::vector<Case> cases = {
      {"", grpc::StatusCode::OK, "FAILURE|Upload|no bundle uploaded"},
      {bytesField(2, "b.tar"), grpc::StatusCode::OK, "FAILURE|Upload|no bundle uploaded"},
      {bytesField(1, "") + bytesField(2, "b.tar"), grpc::StatusCode::OK,
       "FAILURE|Upload|empty bundle uploaded (size=0)"},
      {bytesField(2, "b\xff.tar") + bytesField(1, "x"), grpc::StatusCode::INTERNAL, ""},
      {std::string("\x0a\x10short", 7), grpc::StatusCode::INTERNAL, ""},
  };
  for (const auto& c : cases) {
    service::UpdateStatus reply;
    // rawUpdate sends the bytes as given, which the typed stub could not produce for the malformed
    // cases.
    const grpc::Status status = h.rawUpdate(c.request, &reply);
    EXPECT_EQ(status.error_code(), c.code) << status.error_message();
    // A reply body exists only when the call succeeded, so refused calls are checked by their code
    // alone.
    if (status.ok()) {
      EXPECT_EQ(brief(reply), c.reply);
    }
  }
  // Update is served by a generic handler; methods that no service knows stay unimplemented.
  service::UpdateStatus unused;
  EXPECT_EQ(h.rawUpdate("", &unused, "/service.UpdateService/Upgrade").error_code(),
            grpc::StatusCode::UNIMPLEMENTED);
  // The typed client cannot send an empty bundle: it is simply absent.
  service::Upload empty;
  empty.set_filename("b.tar");
  EXPECT_EQ(brief(h.update(empty)), "FAILURE|Upload|no bundle uploaded");
  // None of the refusals left the service pending.
  EXPECT_EQ(brief(h.update(h.bundle("b.tar", {{"a", "x"}}))), kUploaded);
}

// The bundle file's name is the service's own: the client's name only selects the extractor
// and appears in the log, so it can neither replace a file of the working directory nor write
// through a link planted there.
TEST(UpdateService, SavesTheBundleUnderANameOfItsOwn) {
  ServiceHarness h;
  const fs::path work = h.device.workDir();
  // The victim lies outside the working directory and is reachable only through the link planted
  // under the name bundle.tar.
  const fs::path victim = h.device.root() / "victim";
  FakeDevice::writeFile(victim, "keep me");
  fs::create_symlink(victim, work / "bundle.tar");
  fs::create_directories(work / "tmp-boot.old");
  FakeDevice::writeFile(work / "tmp-boot.old" / "BOOT.BIN", "old");

  // These client names cover the planted link's name, a climb out of the working directory, and a
  // path into a directory already there.
  for (const std::string name : {"bundle.tar", "../victim.tar", "tmp-boot.old/BOOT.BIN.tar"}) {
    SCOPED_TRACE(name);
    Watcher watcher(*h.stub);
    ASSERT_TRUE(h.waitForWatchers(1));
    ::testing::internal::CaptureStderr();
    const std::string reply = brief(h.updateWhenIdle(h.bundle(name, {{"notes.txt", "x"}})));
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(reply, kUploaded) << log;
    EXPECT_EQ(brief(watcher.finish()), (std::vector<std::string>{kUploaded, kExtracted, kDone}));
    ASSERT_TRUE(h.waitForWatchers(0));
    // Nothing of the upload is left behind once its clean-up has run.
    const std::vector<std::string> expected = {"bundle.tar", "tmp-boot.old"};
    std::vector<std::string> left;
    // Clean-up may finish after the watcher's stream ends, so the directory is polled for up to
    // 500 × 10 ms = 5 s.
    for (int i = 0; i < 500 && left != expected; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      left.clear();
      for (const auto& entry : fs::directory_iterator(work))
        left.push_back(entry.path().filename());
      std::sort(left.begin(), left.end());
    }
    EXPECT_EQ(left, expected);
    // The client's name reaches the log exactly as sent, for example "bundle=../victim.tar size=".
    EXPECT_THAT(log, HasSubstr("bundle=" + name + " size="));
    EXPECT_EQ(FakeDevice::readFile(victim), "keep me");
    // The planted link is still a link, so nothing replaced it with a regular file.
    EXPECT_TRUE(fs::is_symlink(work / "bundle.tar"));
    EXPECT_EQ(FakeDevice::readFile(work / "tmp-boot.old" / "BOOT.BIN"), "old");
  }
}

TEST(UpdateService, ABundleThatCannotBeSavedIsRefusedAndTheReasonLogged) {
  ServiceHarness h([](update::ServiceSettings& settings) {
    // Pointing the work directory at a subdirectory that does not exist makes saving the bundle
    // fail.
    settings.workDirectory = settings.workDirectory / "missing";
  });
  const service::Upload upload = h.bundle("b.tar", {{"a", "x"}});
  for (int attempt = 0; attempt < 2; ++attempt) {  // the refusal leaves nothing pending
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(brief(h.update(upload)), "FAILURE|Upload|error saving bundle");
    // The logged path shows the service's own file name, which starts with "bundle-" under the
    // work directory and does not use the client's "b.tar".
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("error saving bundle b.tar: " + h.device.workDir().string() +
                          "/missing/bundle-"));
  }
}

TEST(UpdateService, AnOversizeBundleIsRefusedAndLogged) {
  // 4096 is the byte limit quoted in the log message, so the 8192-byte bundle below exceeds it.
  ServiceHarness h({}, 4096);
  ::testing::internal::CaptureStderr();
  service::Upload upload;
  upload.set_filename("big.tar");
  upload.set_bundle(std::string(8192, 'x'));
  grpc::ClientContext context;
  service::UpdateStatus reply;
  // The stub is called directly so the gRPC status code can be checked; the request is refused
  // before the service replies.
  const grpc::Status status = h.stub->Update(&context, upload, &reply);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED) << status.error_message();
  h.server->Shutdown();
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("Update refused: the request was not received (a bundle larger than the "
                        "4096-byte limit"));
}

TEST(UpdateService, RefusesASecondUploadWhileTheFirstIsProcessedAndAcceptsOneAfter) {
  ServiceHarness h;
  // Holding the mount keeps processing paused after the extraction status until releaseMount.
  h.device.holdMount();
  Watcher watcher(*h.stub);
  ASSERT_TRUE(h.waitForWatchers(1));
  const service::Upload upload = h.bundle("bundle.tar", kBootBundle);
  EXPECT_EQ(brief(h.update(upload)), kUploaded);
  ASSERT_TRUE(watcher.waitForCount(2));  // processing is now held in the boot mount
  // While the first update is held, a second upload is refused immediately.
  EXPECT_EQ(brief(h.update(upload)), "FAILURE|Upload|previous update still pending");
  h.device.releaseMount();
  EXPECT_EQ(brief(watcher.finish()).back(), kDone);
  // After kDone, the same upload is accepted again.
  EXPECT_EQ(brief(h.updateWhenIdle(upload)), kUploaded);
}

TEST(UpdateService, AWatcherThatLeavesMidUpdateIsRemovedWhileTheOthersSeeEverything) {
  ServiceHarness h;
  h.device.holdMount();
  Watcher leaving(*h.stub);
  Watcher staying(*h.stub);
  ASSERT_TRUE(h.waitForWatchers(2));
  EXPECT_EQ(brief(h.update(h.bundle("bundle.tar", kBootBundle))), kUploaded);
  // Processing is held after kExtracted, so the leaving watcher's record is fixed at exactly two
  // statuses when it cancels.
  ASSERT_TRUE(leaving.waitForCount(2));
  leaving.cancel();
  EXPECT_EQ(brief(leaving.finish()), (std::vector<std::string>{kUploaded, kExtracted}));
  // The cancelled watcher must be gone from the registry before processing resumes.
  ASSERT_TRUE(h.waitForWatchers(1));
  h.device.releaseMount();
  EXPECT_EQ(brief(staying.finish()),
            (std::vector<std::string>{
                kUploaded, kExtracted, kMounted, "SUCCESS|CopyBoot|copied boot file BOOT.BIN",
                "SUCCESS|CopyBoot|copied boot file image.ub", kSynced, kUnmounted, kDone}));
}

// Every status of a successful update with both boot files, in order. Its size, 8, is used as the
// backlog below.
const std::vector<std::string> kFullUpdate = {kUploaded,
                                              kExtracted,
                                              kMounted,
                                              "SUCCESS|CopyBoot|copied boot file BOOT.BIN",
                                              "SUCCESS|CopyBoot|copied boot file image.ub",
                                              kSynced,
                                              kUnmounted,
                                              kDone};

// A watcher whose HTTP/2 receive window stays closed holds statuses the server cannot send.
// While it does, the device goes on: the update proceeds, a second upload is refused as pending
// rather than hanging, new watchers register and see every later status. Once it falls a
// backlog behind (here one update's worth, so during the second update) it is dropped, and its
// call ends with a status it can still receive.
TEST(UpdateService, AWatcherThatNeverReadsIsDroppedWithoutStallingTheDevice) {
  ServiceHarness h(
      [](update::ServiceSettings& settings) { settings.watcherBacklog = kFullUpdate.size(); });
  h.device.holdMount();
  // The stalled watcher connects by port over its own HTTP/2 connection and never opens its
  // receive window.
  StalledWatcher stalled(h.port);
  ASSERT_TRUE(stalled.waitForHeaders()) << stalled.error();
  ASSERT_TRUE(h.waitForWatchers(1));
  Watcher reader(*h.stub);
  ASSERT_TRUE(h.waitForWatchers(2));

  ::testing::internal::CaptureStderr();
  const service::Upload upload = h.bundle("bundle.tar", kBootBundle);
  EXPECT_EQ(brief(h.update(upload)), kUploaded);
  ASSERT_TRUE(reader.waitForCount(2));  // processing is held in the boot mount
  EXPECT_EQ(brief(h.update(upload)), "FAILURE|Upload|previous update still pending");
  // A watcher that joins while the mount is held sees the statuses from kMounted onward, which is
  // kFullUpdate without its first two entries.
  Watcher late(*h.stub);
  ASSERT_TRUE(h.waitForWatchers(3));
  h.device.releaseMount();
  EXPECT_EQ(brief(reader.finish()), kFullUpdate);
  EXPECT_EQ(brief(late.finish()),
            std::vector<std::string>(kFullUpdate.begin() + 2, kFullUpdate.end()));
  ASSERT_TRUE(h.waitForWatchers(1));  // the stalled watcher is still registered

  Watcher second(*h.stub);
  ASSERT_TRUE(h.waitForWatchers(2));
  // The second update's statuses push the stalled watcher past its backlog of 8, and it is
  // dropped.
  EXPECT_EQ(brief(h.updateWhenIdle(upload)), kUploaded);
  EXPECT_EQ(brief(second.finish()), kFullUpdate);
  const auto status = stalled.waitForStatus();
  ASSERT_TRUE(status.has_value()) << stalled.error();
  EXPECT_EQ(status->code, static_cast<int>(grpc::StatusCode::RESOURCE_EXHAUSTED));
  EXPECT_EQ(status->message,
            "status updates not taken: the watcher fell 8 statuses behind and was dropped");
  // No status message ever reached the stalled watcher; it got only headers and the final call
  // status.
  EXPECT_EQ(stalled.dataBytes(), 0u);
  EXPECT_TRUE(h.waitForWatchers(0));
  h.service->Shutdown();
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::ContainsRegex("Dropping client \\[[0-9a-f-]{36}\\]: status updates "
                                       "not taken"));
}

// Watchers open and cancel their streams throughout one update; the watcher that stays sees
// every status in order, and the registry ends empty.
TEST(UpdateService, ManyWatchersComingAndGoingDuringOneUpdate) {
  ServiceHarness h;
  h.device.holdMount();
  Watcher steady(*h.stub);
  ASSERT_TRUE(h.waitForWatchers(1));
  EXPECT_EQ(brief(h.update(h.bundle("bundle.tar", kBootBundle))), kUploaded);

  std::vector<std::thread> churn;
  // Eight threads of six rounds each open and cancel 48 passing watchers in all.
  for (int t = 0; t < 8; ++t) {
    churn.emplace_back([&h, t] {
      for (int round = 0; round < 6; ++round) {
        Watcher passing(*h.stub);
        // The sleep is 0 to 10 ms; for t = 2 and round 3 it is (6 + 15) % 11 = 10 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds((t * 3 + round * 5) % 11));
        passing.cancel();
        const auto seen = brief(passing.finish());
        // Whatever a passing watcher saw is a run of the update's statuses, in order.
        const auto start =
            std::search(kFullUpdate.begin(), kFullUpdate.end(), seen.begin(), seen.end());
        EXPECT_TRUE(seen.empty() || start != kFullUpdate.end()) << ::testing::PrintToString(seen);
      }
    });
  }
  // The 40 ms pause lets the churn run while the update is held, before and after the release.
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  h.device.releaseMount();
  // Every churn thread is joined before the steady watcher is finished, so the registry can end
  // empty.
  for (auto& thread : churn) thread.join();
  EXPECT_EQ(brief(steady.finish()), kFullUpdate);
  EXPECT_TRUE(h.waitForWatchers(0));
}

TEST(UpdateService, ServerShutdownWithAnOpenStepsStreamCompletesPromptly) {
  ServiceHarness h;
  Watcher watcher(*h.stub);
  ASSERT_TRUE(h.waitForWatchers(1));
  const auto start = std::chrono::steady_clock::now();
  // The service is told to shut down before the server. The server is given 60 s, but it must
  // return within 10 s even though a Steps stream is still open.
  h.service->BeginShutdown();
  h.server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(60));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // The open watcher ends with no statuses and an OK status.
  EXPECT_TRUE(watcher.finish().empty());
  EXPECT_TRUE(watcher.status().ok()) << watcher.status().error_message();
}

}  // namespace
}  // namespace vantrel::test
