// GetSystemInfo, DiagnosticMode, ProductionMode, RunDiagnosticScript and Reboot over the
// loopback server, on the fake device.
#include <gtest/gtest.h>

#include "service_harness.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

std::string serviceProgram(const std::string& output) {
  // Builds a bash script that exits with 3 unless its first argument is `-tag`, and otherwise
  // prints `output` through printf, so `\n` in `output` becomes a line break. `output` sits inside
  // single quotes.
  return "#!/bin/bash\n[ \"$1\" = -tag ] || exit 3\nprintf '" + output + "'\n";
}

std::vector<std::string> rebootCalls(const FakeDevice& device) {
  // Keeps only the fake device's sleep and reboot calls, in the order they were made.
  std::vector<std::string> calls;
  for (const auto& call : device.calls())
    if (call.starts_with("sleep") || call.starts_with("reboot")) calls.push_back(call);
  return calls;
}

TEST(SystemInfo, ReportsTheTagAndEveryServiceWithABuildTag) {
  ServiceHarness h;
  const fs::path services = h.device.root() / "services";
  // Only the first line of the version file becomes the system tag.
  FakeDevice::writeFile(h.device.root() / "version", "diagnostic-1.0\nbuilt yesterday\n");
  FakeDevice::writeFile(services / "radio" / "radio", serviceProgram("1.2.3\\nsecond line\\n"),
                        true);
  FakeDevice::writeFile(services / "radio" / "helper" / "helper", serviceProgram("0.9"), true);
  FakeDevice::writeFile(services / "broken" / "README", "no program here");
  FakeDevice::writeFile(services / "quiet" / "quiet", serviceProgram(""), true);
  FakeDevice::writeFile(services / "top-level-file", "ignored");

  service::SystemInfo info;
  grpc::ClientContext context;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(h.stub->GetSystemInfo(&context, service::Empty(), &info).ok());
  const std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(info.systemtag(), "diagnostic-1.0");
  std::vector<std::string> listed;
  for (const auto& s : info.services()) listed.push_back(s.name() + "=" + s.tag());
  // The service found in a nested directory (helper) is listed too. The tag is the first output
  // line, and a program that prints nothing is listed with an empty tag. The comparison is
  // order-sensitive.
  EXPECT_EQ(listed, (std::vector<std::string>{"quiet=", "radio=1.2.3", "helper=0.9"}));
  EXPECT_NE(
      log.find("Error getting build tag for service [" + (services / "broken").string() + "]: "),
      std::string::npos);

  // Already in diagnostic mode: refused before anything is mounted.
  service::UpdateStatus reply;
  grpc::ClientContext second;
  grpc::Status status =
      h.stub->DiagnosticMode(&second, h.bundle("diag.tar", {{"BOOT.BIN", "d"}}), &reply);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(status.error_message(), "System is already in diagnostic mode.");
  // No tool was called, so nothing was mounted.
  EXPECT_TRUE(h.device.calls().empty());
}

TEST(SystemInfo, WithoutVersionFileTheTagIsUnknown) {
  ServiceHarness h;
  FakeDevice::writeFile(h.device.root() / "services" / "radio" / "radio", serviceProgram("7"),
                        true);
  service::SystemInfo info;
  grpc::ClientContext context;
  ASSERT_TRUE(h.stub->GetSystemInfo(&context, service::Empty(), &info).ok());
  EXPECT_EQ(info.systemtag(), "Unknown");
  ASSERT_EQ(info.services_size(), 1);
  EXPECT_EQ(info.services(0).tag(), "7");
}

TEST(BootModes, DiagnosticModeSavesTheProductionImagesInstallsTheBundleAndReboots) {
  ServiceHarness h;
  FakeDevice::writeFile(h.device.root() / "version", "release-4.2\n");
  FakeDevice::writeFile(h.device.partition() / "BOOT.BIN", "production-boot");
  FakeDevice::writeFile(h.device.partition() / "image.ub", "production-kernel");
  Watcher watcher(*h.stub);
  // The watcher is registered before the upload, so it sees every status from the start.
  ASSERT_TRUE(h.waitForWatchers(1));

  service::UpdateStatus reply;
  grpc::ClientContext context;
  grpc::Status status = h.stub->DiagnosticMode(
      &context, h.bundle("diag.tar.bz2", {{"BOOT.BIN", "diagnostic-boot"}}), &reply);
  ASSERT_TRUE(status.ok()) << status.error_message();
  // The reply covers only the upload stage; the final install status arrives on the Steps stream.
  EXPECT_EQ(brief(reply), "SUCCESS|Upload|Upload successful.");
  EXPECT_EQ(brief(watcher.finish()).back(),
            "SUCCESS|Cleanup|Update successful. It is safe to reboot Vantrel.");

  const fs::path part = h.device.partition();
  // Only BOOT.BIN from the bundle replaces the partition's file; image.ub keeps its production
  // content. Both production images are saved with the `.prod` suffix.
  EXPECT_EQ(FakeDevice::readFile(part / "BOOT.BIN"), "diagnostic-boot");
  EXPECT_EQ(FakeDevice::readFile(part / "image.ub"), "production-kernel");
  EXPECT_EQ(FakeDevice::readFile(part / "BOOT.BIN.prod"), "production-boot");
  EXPECT_EQ(FakeDevice::readFile(part / "image.ub.prod"), "production-kernel");
  // The reboot happens after the call returns, so the test waits for it; a three-second sleep
  // comes first.
  EXPECT_TRUE(h.device.waitForCall("reboot "));
  EXPECT_EQ(rebootCalls(h.device), (std::vector<std::string>{"sleep 3", "reboot "}));

  // Back to production: the saved images return and the device reboots again.
  grpc::ClientContext back;
  service::Empty empty;
  ASSERT_TRUE(h.stub->ProductionMode(&back, service::Empty(), &empty).ok());
  // The saved image is restored, and the `.prod` copy is kept.
  EXPECT_EQ(FakeDevice::readFile(part / "BOOT.BIN"), "production-boot");
  EXPECT_EQ(FakeDevice::readFile(part / "BOOT.BIN.prod"), "production-boot");
  EXPECT_TRUE(h.device.waitForCall("sleep 3"));
}

// A diagnostic bundle that fails to install may leave the boot partition half written: the
// call fails with the failing status's message and the device is not rebooted.
TEST(BootModes, DiagnosticModeDoesNotRebootWhenItsBundleFailsToInstall) {
  struct Case {
    std::string filename;
    std::vector<ArchiveEntry> entries;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"diag.tgz", {{"BOOT.BIN", "d"}}, "Unable to extract bundle. Unsupported format: diag.tgz"},
      {"diag.tar",
       {{"BOOT.BIN", "/etc/passwd", ArchiveEntry::Kind::Symlink}},
       "error copying boot file BOOT.BIN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename);
    // Each case gets a fresh harness and device, so one case's partition state cannot leak into
    // the next.
    ServiceHarness h;
    FakeDevice::writeFile(h.device.root() / "version", "release-4.2\n");
    FakeDevice::writeFile(h.device.partition() / "BOOT.BIN", "production-boot");
    FakeDevice::writeFile(h.device.partition() / "image.ub", "production-kernel");
    service::UpdateStatus reply;
    grpc::ClientContext context;
    ::testing::internal::CaptureStderr();
    const grpc::Status status =
        h.stub->DiagnosticMode(&context, h.bundle(c.filename, c.entries), &reply);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
    EXPECT_EQ(status.error_message(), "diagnostic bundle not installed: " + c.failure);
    EXPECT_NE(log.find("DiagnosticMode requested: bundle=" + c.filename), std::string::npos);
    EXPECT_NE(log.find("DiagnosticMode failed: diagnostic bundle not installed"),
              std::string::npos);
    EXPECT_TRUE(rebootCalls(h.device).empty());
    // The production image was saved before the failed install and is still there.
    EXPECT_EQ(FakeDevice::readFile(h.device.partition() / "BOOT.BIN.prod"), "production-boot");
  }
}

TEST(BootModes, ProductionModeWithoutSavedImagesFailsAndDoesNotReboot) {
  ServiceHarness h;
  FakeDevice::writeFile(h.device.partition() / "BOOT.BIN", "production-boot");
  grpc::ClientContext context;
  service::Empty empty;
  grpc::Status status = h.stub->ProductionMode(&context, service::Empty(), &empty);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
  // The error names the missing saved image, and BOOT.BIN stays untouched.
  EXPECT_NE(status.error_message().find("BOOT.BIN.prod"), std::string::npos)
      << status.error_message();
  EXPECT_TRUE(rebootCalls(h.device).empty());
  EXPECT_EQ(FakeDevice::readFile(h.device.partition() / "BOOT.BIN"), "production-boot");
}

TEST(Diagnostics, ScriptExitStatusDecidesTheReport) {
  struct Case {
    std::string script;  // empty: no script at all
    grpc::StatusCode code;
    service::DiagnosticReport::Result result;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"echo fine; exit 0", grpc::StatusCode::OK, service::DiagnosticReport::PASS,
       "Diagnostic test passed."},
      {"echo 'radio: no carrier'; exit 1", grpc::StatusCode::OK, service::DiagnosticReport::FAIL,
       "radio: no carrier\n"},
      {"exit 2", grpc::StatusCode::INTERNAL, service::DiagnosticReport::PASS, "exit status 2"},
      {"kill -KILL $$", grpc::StatusCode::INTERNAL, service::DiagnosticReport::PASS, "signal: 9"},
      {"", grpc::StatusCode::INTERNAL, service::DiagnosticReport::PASS, "cannot start"},
  };
  // One harness serves every case; the script is removed and rewritten per case.
  ServiceHarness h;
  const fs::path script = h.device.root() / "diag.sh";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    fs::remove(script);
    if (!c.script.empty()) FakeDevice::writeFile(script, "#!/bin/bash\n" + c.script + "\n", true);
    service::DiagnosticReport report;
    grpc::ClientContext context;
    grpc::Status status = h.stub->RunDiagnosticScript(&context, service::Empty(), &report);
    EXPECT_EQ(status.error_code(), c.code);
    if (status.ok()) {
      EXPECT_EQ(report.result(), c.result);
      EXPECT_EQ(report.message(), c.message);
    } else {
      // For failed calls only the start of the message is compared, e.g. "exit status 2".
      EXPECT_EQ(status.error_message().substr(0, c.message.size()), c.message);
    }
  }
}

TEST(Reboot, SchedulesTheRebootAfterTheDelayWithZeroCountedAsOne) {
  for (const auto& [delay, sleep] :
       std::vector<std::pair<unsigned, std::string>>{{0, "sleep 1"}, {5, "sleep 5"}}) {
    ServiceHarness h;
    grpc::ClientContext context;
    service::RebootRequest request;
    request.set_delay(delay);
    service::Empty empty;
    ASSERT_TRUE(h.stub->Reboot(&context, request, &empty).ok());
    EXPECT_TRUE(h.device.waitForCall("reboot "));
    // The exact sequence: flush, wait, reboot.
    EXPECT_EQ(h.device.calls(), (std::vector<std::string>{"sync ", sleep, "reboot "}));
  }
}

TEST(Reboot, AFailingFlushPreventsTheReboot) {
  ServiceHarness h;
  // The fake sync tool is made to fail; the call's error here is "exit status 1".
  h.device.failTool("sync");
  grpc::ClientContext context;
  service::Empty empty;
  grpc::Status status = h.stub->Reboot(&context, service::RebootRequest(), &empty);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(status.error_message(), "exit status 1");
  // After a failed flush, neither the sleep nor the reboot runs.
  EXPECT_TRUE(rebootCalls(h.device).empty());
}

}  // namespace
}  // namespace vantrel::test
