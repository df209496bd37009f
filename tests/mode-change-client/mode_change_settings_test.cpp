// The configure-time check of vantrel-mode-change's build settings, run with cmake -P.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "authorization.h"
#include "child_process.h"

namespace vantrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// One run of the configure check: the settings passed to cmake and the expected outcome. The name
// also becomes the test's name, so each must be unique and usable as an identifier.
struct SettingsCase {
  const char* name;
  std::optional<std::string> authorization;  // nullopt: not set at all
  std::string address;
  std::string port;
  const char* error;  // part of the configure error, or nullptr when the settings are accepted
};

// CMake wraps its messages; compare them with every run of white space as one space.
std::string one_line(const std::string& text) {
  std::string line;
  for (const char c : text) {
    const bool space = c == ' ' || c == '\n';
    // Only spaces and newlines count as white space: a run of them becomes one space and leading
    // ones are dropped, so "a \n  b" becomes "a b". Tabs are kept as they are.
    if (!space || (!line.empty() && line.back() != ' ')) line.push_back(space ? ' ' : c);
  }
  return line;
}

// Lets googletest print a parameter by its name instead of dumping its bytes.
void PrintTo(const SettingsCase& settings, std::ostream* os) { *os << settings.name; }

class ModeChangeSettingsCheck : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(ModeChangeSettingsCheck, AcceptsOrStopsTheConfigureStep) {
  const SettingsCase& settings = GetParam();
  std::vector<std::string> arguments{"-DADDRESS=" + settings.address, "-DPORT=" + settings.port};
  // Only a set authorization is passed, so the missing case leaves the variable undefined while
  // the empty case defines it as an empty string; both must be reported as not set.
  if (settings.authorization) arguments.push_back("-DAUTHORIZATION=" + *settings.authorization);
  // cmake applies -D definitions only when they come before -P, so the script goes last.
  arguments.insert(arguments.end(), {"-P", MODE_CHANGE_SETTINGS_CHECK_SCRIPT});

  const ChildResult run = run_child(CMAKE_PROGRAM, arguments);

  if (settings.error == nullptr) {
    EXPECT_EQ(run.exit_status, 0) << run.err;
  } else {
    EXPECT_NE(run.exit_status, 0);
    // The expected text is matched as a substring of standard error after the line wraps are
    // folded.
    EXPECT_THAT(one_line(run.err), HasSubstr(settings.error));
  }
  // The authorization is never repeated in a message.
  if (settings.authorization && settings.authorization->size() >= 4) {
    EXPECT_THAT(run.err, Not(HasSubstr(*settings.authorization)));
  }
}

constexpr const char* kNotSet = "the authorization string is not set";
constexpr const char* kMalformed =
    "must be exactly 6 visible ASCII characters, ! to ~ without spaces";

INSTANTIATE_TEST_SUITE_P(
    Values, ModeChangeSettingsCheck,
    ::testing::Values(
        SettingsCase{"Defaults", "tst4u7", "192.168.40.1", "8888", nullptr},
        SettingsCase{"QuoteBackslashDollar", "q\"7\\$k", "127.0.0.1", "28888", nullptr},
        SettingsCase{"AuthorizationWithSpace", "tst 47", "192.168.40.1", "8888", kMalformed},
        SettingsCase{"AuthorizationMissing", std::nullopt, "192.168.40.1", "8888", kNotSet},
        SettingsCase{"AuthorizationEmpty", "", "192.168.40.1", "8888", kNotSet},
        SettingsCase{"AuthorizationFiveCharacters", "tst4u", "192.168.40.1", "8888", kMalformed},
        SettingsCase{"AuthorizationSevenCharacters", "tst4u78", "192.168.40.1", "8888", kMalformed},
        SettingsCase{"AuthorizationNotAscii", "t\xc3\xa9st4", "192.168.40.1", "8888", kMalformed},
        SettingsCase{"AuthorizationControlCharacter", "tst4u\t", "192.168.40.1", "8888",
                     kMalformed},
        SettingsCase{"AddressWithQuote", "tst4u7", "192.168.40.1\"", "8888",
                     "invalid device address"},
        SettingsCase{"PortNotNumber", "tst4u7", "192.168.40.1", "88a8", "invalid device port"},
        SettingsCase{"PortOutOfRange", "tst4u7", "192.168.40.1", "65536", "invalid device port"},
        SettingsCase{"PortZero", "tst4u7", "192.168.40.1", "0", "invalid device port"}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return info.param.name; });

// The client's build and the device accept exactly the same characters.
TEST(ModeChangeSettings, TheBuildAcceptsExactlyTheCharactersTheDeviceAccepts) {
  // The script's standard output must equal, line for line, the "-- accepted N" list built below
  // from the device's own check.
  const ChildResult run = run_child(CMAKE_PROGRAM, {"-P", MODE_CHANGE_ACCEPTED_CHARACTERS_SCRIPT});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  std::string device;
  for (int code = 1; code < 128; ++code) {
    // Each candidate is five fixed characters plus one code, so only the last character varies;
    // code 32, the space, must be refused, while 33 and 126, the ends of the range kMalformed
    // names, are accepted.
    if (update::isValidAuthorization("abcde" + std::string(1, static_cast<char>(code))))
      device += "-- accepted " + std::to_string(code) + "\n";
  }
  EXPECT_EQ(run.out, device);
  EXPECT_EQ(device.find("accepted 32\n"), std::string::npos);
  EXPECT_NE(device.find("accepted 33\n"), std::string::npos);
  EXPECT_NE(device.find("accepted 126\n"), std::string::npos);
}

}  // namespace
}  // namespace vantrel::test
