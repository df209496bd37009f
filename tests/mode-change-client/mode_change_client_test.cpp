// vantrel-mode-change, built pointed at 127.0.0.1, run as a child process against a test double
// of the device's update service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "child_process.h"
#include "fake_update_device.h"
#include "mode_change_settings.h"
#include "wire_fields.h"

namespace vantrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

namespace settings = mode_change::build_settings;

const int kPort = std::stoi(std::string(settings::clientControlPort));

std::vector<std::string> methods(const std::vector<ReceivedCall>& calls) {
  std::vector<std::string> names;
  for (const ReceivedCall& call : calls) names.push_back(call.method);
  return names;
}

// Standard error of a failed run: exactly one critical line with the fixed text.
void expect_one_fatal_line(const ChildResult& run, const std::string& text) {
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_THAT(run.out, IsEmpty());
  EXPECT_THAT(run.err, EndsWith(text + "\n"));
  EXPECT_THAT(run.err, HasSubstr("critical"));
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
}

TEST(ModeChangeClient, WritesSerialModeAndRebootsSilently) {
  FakeDeviceServer server(kPort);
  ASSERT_TRUE(server.listening()) << "port " << kPort << " is taken";

  const ChildResult run = run_child(MODE_CHANGE_LOOPBACK_PROGRAM);

  EXPECT_EQ(run.exit_status, 0);
  EXPECT_THAT(run.out, IsEmpty());
  EXPECT_THAT(run.err, IsEmpty());
  const std::vector<ReceivedCall> calls = server.device().calls();
  ASSERT_THAT(methods(calls), ElementsAre("SetEEPROM", "Reboot"));

  // EEPROMWrite: eeprom (1) and the build's authorization (2), nothing else.
  const auto write = wire_fields(calls[0].request);
  ASSERT_TRUE(write.has_value());
  ASSERT_THAT(*write, SizeIs(2));
  EXPECT_EQ((*write)[1], WireField::Bytes(2, std::string(settings::authorization)));
  // EEPROM: mode USE_SERIAL (1) and the compatibility register (4) present with length 0;
  // serial number (2), MAC address (3) and vendor id (5) absent.
  EXPECT_EQ((*write)[0].number, 1);
  const auto eeprom = wire_fields((*write)[0].bytes);
  ASSERT_TRUE(eeprom.has_value());
  EXPECT_THAT(*eeprom, ElementsAre(WireField::Varint(1, 1), WireField::Bytes(4, "")));

  // RebootRequest: delay 1.
  EXPECT_THAT(wire_fields(calls[1].request),
              ::testing::Optional(ElementsAre(WireField::Varint(1, 1))));

  // Each call carries a deadline of at most 60 seconds.
  for (const ReceivedCall& call : calls) {
    ASSERT_TRUE(call.deadline_in.has_value()) << call.method;
    EXPECT_GT(*call.deadline_in, std::chrono::seconds(0)) << call.method;
    EXPECT_LE(*call.deadline_in, std::chrono::seconds(60)) << call.method;
  }
}

struct SilentDevice {
  const char* name;
  bool silent_set_eeprom;
  std::string fatal_text;
  std::vector<std::string> calls;
};

void PrintTo(const SilentDevice& device, std::ostream* os) { *os << device.name; }

class ModeChangeClientSilentDevice : public ::testing::TestWithParam<SilentDevice> {};

// A device that accepts the connection and the call but never answers: the client gives up at
// the call's deadline (shortened in this build of the program) with the call's fatal line.
TEST_P(ModeChangeClientSilentDevice, GivesUpAtTheCallDeadline) {
  const SilentDevice& silent = GetParam();
  FakeDeviceServer server(kPort);
  ASSERT_TRUE(server.listening()) << "port " << kPort << " is taken";
  if (silent.silent_set_eeprom) {
    server.device().silence_set_eeprom();
  } else {
    server.device().silence_reboot();
  }

  const ChildResult run = run_child(MODE_CHANGE_LOOPBACK_PROGRAM);

  expect_one_fatal_line(run, silent.fatal_text);
  EXPECT_GE(run.elapsed, std::chrono::seconds(settings::callTimeoutSeconds));
  EXPECT_LT(run.elapsed, std::chrono::seconds(settings::callTimeoutSeconds + 20));
  EXPECT_EQ(methods(server.device().calls()), silent.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Silence, ModeChangeClientSilentDevice,
    ::testing::Values(
        SilentDevice{"SetEEPROM", true, "Error setting mode", {"SetEEPROM"}},
        SilentDevice{"Reboot", false, "Error sending reboot request", {"SetEEPROM", "Reboot"}}),
    [](const ::testing::TestParamInfo<SilentDevice>& info) { return info.param.name; });

struct DeviceFailure {
  const char* name;
  std::optional<grpc::Status> set_eeprom;
  std::optional<grpc::Status> reboot;
  std::string fatal_text;
  std::vector<std::string> calls;  // what the device receives before the program stops
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const DeviceFailure& failure, std::ostream* os) { *os << failure.name; }

class ModeChangeClientFailure : public ::testing::TestWithParam<DeviceFailure> {};

TEST_P(ModeChangeClientFailure, StopsWithOneFatalLine) {
  const DeviceFailure& failure = GetParam();
  FakeDeviceServer server(kPort);
  ASSERT_TRUE(server.listening()) << "port " << kPort << " is taken";
  server.device().fail_set_eeprom(failure.set_eeprom);
  server.device().fail_reboot(failure.reboot);

  const ChildResult run = run_child(MODE_CHANGE_LOOPBACK_PROGRAM);

  expect_one_fatal_line(run, failure.fatal_text);
  // The device's own status text is not shown.
  EXPECT_THAT(run.err, Not(HasSubstr("disk on fire")));
  EXPECT_EQ(methods(server.device().calls()), failure.calls);
}

INSTANTIATE_TEST_SUITE_P(
    DeviceStatuses, ModeChangeClientFailure,
    ::testing::Values(
        DeviceFailure{"SetEEPROMInternal",
                      grpc::Status(grpc::StatusCode::INTERNAL,
                                   "Error reading initial EEPROM state: disk on fire"),
                      std::nullopt,
                      "Error setting mode",
                      {"SetEEPROM"}},
        DeviceFailure{"SetEEPROMPermissionDenied",
                      grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "disk on fire"),
                      std::nullopt,
                      "Error setting mode",
                      {"SetEEPROM"}},
        DeviceFailure{"RebootInternal",
                      std::nullopt,
                      grpc::Status(grpc::StatusCode::INTERNAL, "disk on fire"),
                      "Error sending reboot request",
                      {"SetEEPROM", "Reboot"}}),
    [](const ::testing::TestParamInfo<DeviceFailure>& info) { return info.param.name; });

// Nothing listens on the port: the connection attempt blocks for the whole 30-second deadline.
TEST(ModeChangeClient, WithoutDeviceGivesUpAfterTheConnectDeadline) {
  const ChildResult run = run_child(MODE_CHANGE_LOOPBACK_PROGRAM);

  expect_one_fatal_line(run, "Error connecting to client");
  EXPECT_GE(run.elapsed, std::chrono::seconds(29));
}

}  // namespace
}  // namespace vantrel::test
